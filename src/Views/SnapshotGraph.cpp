/*
 * Paints a fixed-height graph: background first, then the spectrum if one is set, then the
 * waveform ink on top. The setters store new data and ask for a repaint only when it differs, so
 * handing over the same data again costs a comparison. The spectrum is drawn by a free function
 * that sorts its cells by strength into a few paths.
 */
#include "Views/SnapshotGraph.h"

#include "Theme/VX.h"
#include "Views/LibraryWaveformInk.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kr {
namespace {
constexpr int kLevels = 12;
constexpr float kFloor = 0.08f;
} // namespace

void drawSnapshotSpectrum(QPainter& painter, QSizeF size, const LibrarySpectrum& spectrum) {
    if (spectrum.columns <= 0 || spectrum.bands <= 0) return;
    const double cellWidth = size.width() / static_cast<double>(spectrum.columns);
    const double cellHeight = size.height() / static_cast<double>(spectrum.bands);
    // One path per level means at most 12 fills, however many cells the spectrum has.
    std::array<QPainterPath, kLevels> levels;
    const auto cells = static_cast<int64_t>(spectrum.energy.size());
    for (int64_t i = 0; i < spectrum.columns; ++i) {
        for (int64_t j = 0; j < spectrum.bands; ++j) {
            const int64_t index = i * spectrum.bands + j;
            // Energy is stored column by column. If it is shorter than columns × bands, the cells
            // past its end are left out.
            if (index >= cells) break;
            const float e = spectrum.energy[static_cast<size_t>(index)];
            // Written as a negated comparison so that NaN is skipped too.
            if (!(e > kFloor)) continue;
            // An energy of 0.5 gives 5.5, cut to level 5, which is painted at 5/11 × 0.25 + 0.04,
            // about 0.15 opacity. Energies above 1 stay at level 11, the last path.
            const auto level = static_cast<size_t>(std::min(std::trunc(e * 11.0f), 11.0f));
            levels[level].addRect(cellWidth * static_cast<double>(i),
                                  size.height() - cellHeight * static_cast<double>(j + 1),
                                  cellWidth, cellHeight);
        }
    }
    for (size_t k = 0; k < levels.size(); ++k)
        if (!levels[k].isEmpty())
            painter.fillPath(levels[k], VX::withOpacity(VX::accentHi,
                                                        static_cast<double>(k) / 11 * 0.25 + 0.04));
}

SnapshotGraph::SnapshotGraph(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setMinimumWidth(1);
}

void SnapshotGraph::setSpectrum(std::optional<LibrarySpectrum> spectrum) {
    if (spectrum == spectrum_) return;
    spectrum_ = std::move(spectrum);
    update();
}

void SnapshotGraph::setWaveform(std::vector<float> waveform) {
    if (waveform == waveform_) return;
    waveform_ = std::move(waveform);
    update();
}

void SnapshotGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), VX::screen);
    if (spectrum_) drawSnapshotSpectrum(painter, QSizeF(size()), *spectrum_);
    LibraryWaveformInk::draw(painter, QSizeF(size()), waveform_, {});
}

} // namespace kr
