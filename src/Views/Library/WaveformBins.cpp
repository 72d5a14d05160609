/*
 * Draws a list of levels as one waveform and lets the mouse through to whatever lies beneath; a
 * new list repaints it only when it differs from the one held.
 */
#include "Views/Library/WaveformBins.h"

#include "Views/Library/LibraryWaveformInk.h"

#include <QPainter>
#include <utility>

namespace kr {

WaveformBins::WaveformBins(std::vector<float> bins, QWidget* parent)
    : QWidget(parent), bins_(std::move(bins)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WaveformBins::setBins(std::vector<float> bins) {
    if (bins == bins_) return;
    bins_ = std::move(bins);
    update();
}

void WaveformBins::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    LibraryWaveformInk::draw(painter, QSizeF(size()), bins_, {});
}

} // namespace kr
