/*
 * Draws a snapshot's spectrum and waveform with the preview's play head, and turns presses and
 * drags into seek fractions from 0 to 1. The setters store data and ask for a repaint, while
 * paintEvent() reads the player's position afresh each time. A timer repaints during playback, so
 * the head moves without anyone passing positions in. The player is borrowed and may be null,
 * which isPreviewed() checks before painting uses it.
 */
#include "Views/Library/SnapshotGraph.h"

#include "Audio/AudioPlayback.h"
#include "Library/SessionLibraryPlayer.h"
#include "Theme/VX.h"
#include "Views/Library/LibraryWaveformInk.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <span>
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
    // Cells are gathered into one path per opacity level, so the painter fills at most 12 paths
    // however many cells there are.
    std::array<QPainterPath, kLevels> levels;
    const auto cells = static_cast<int64_t>(spectrum.energy.size());
    for (int64_t i = 0; i < spectrum.columns; ++i) {
        for (int64_t j = 0; j < spectrum.bands; ++j) {
            // Energies lie column after column: with 4 bands, column 2, band 1 is at 9. The check
            // below stops a short array from being read past its end.
            const int64_t index = i * spectrum.bands + j;
            if (index >= cells) break;
            const float e = spectrum.energy[static_cast<size_t>(index)];
            // Written as a negation so that NaN is skipped too, before the conversion to an index.
            if (!(e > kFloor)) continue;
            // An energy of 0.5 gives 5.5 and so level 5, filled below at about 0.15 opacity;
            // energies of 1 and above share level 11, at 0.29.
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

SnapshotGraph::SnapshotGraph(std::function<void(double)> onSeek, QWidget* parent)
    : QWidget(parent), onSeek_(std::move(onSeek)), frames_(new QTimer(this)) {
    setFixedHeight(kHeight);
    setMinimumWidth(1);
    frames_->setInterval(kFrameMilliseconds);
    connect(frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void SnapshotGraph::setSpectrum(std::optional<LibrarySpectrum> spectrum) {
    if (spectrum == spectrum_) return;
    spectrum_ = std::move(spectrum);
    update();
}

void SnapshotGraph::setSnapshot(const UUID& id, std::vector<float> waveform) {
    if (id == id_ && waveform == waveform_) return;
    id_ = id;
    waveform_ = std::move(waveform);
    update();
}

void SnapshotGraph::setPlayer(const SessionLibraryPlayer* player) {
    player_ = player;
    update();
}

void SnapshotGraph::setAnimating(bool animating) {
    // Starting a running timer begins its interval again, so repeated calls could hold back the
    // next frame.
    if (animating == frames_->isActive()) return;
    if (animating)
        frames_->start();
    else
        frames_->stop();
}

bool SnapshotGraph::isAnimating() const {
    return frames_->isActive();
}

double SnapshotGraph::seekFraction(double x, double width) {
    const double fraction = x / width;
    // A drag can leave the widget: at width 200, x of 150 gives 0.75, -10 gives 0 and 250 gives 1.
    // NaN, from 0 / 0, fails the comparison and gives 0.
    return fraction >= 0 ? std::min(fraction, 1.0) : 0;
}

double SnapshotGraph::playHead(const AudioPlayback* audio) {
    // Without audio or a positive duration the head rests at the start, and the division below is
    // never by zero.
    if (!audio || !(audio->duration() > 0)) return 0;
    const double p = audio->currentTime() / audio->duration();
    return p >= 0 ? std::min(p, 1.0) : 0;
}

bool SnapshotGraph::isPreviewed() const {
    return player_ && player_->id().get() == id_;
}

void SnapshotGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSizeF size(this->size());
    painter.fillRect(rect(), VX::screen);
    if (spectrum_) drawSnapshotSpectrum(painter, size, *spectrum_);
    const bool previewed = isPreviewed();
    LibraryWaveformInk::draw(painter, size, waveform_,
                             previewed ? std::span<const double>(player_->light().get())
                                       : std::span<const double>());
    if (previewed)
        painter.fillRect(QRectF(playHead(player_->audio()) * size.width(), 0, 2, size.height()),
                         VX::text);
}

// Other buttons go to the base class, which ignores them so that they reach the row; a left press
// stays here.
void SnapshotGraph::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    onSeek_(seekFraction(event->position().x(), width()));
}

void SnapshotGraph::mouseReleaseEvent(QMouseEvent* event) {
    // The press was a seek, not a click on the row.
    if (event->button() != Qt::LeftButton) QWidget::mouseReleaseEvent(event);
}

void SnapshotGraph::mouseMoveEvent(QMouseEvent* event) {
    // Tests buttons(), the ones held down, because button() names none in a move event.
    if (event->buttons() & Qt::LeftButton) onSeek_(seekFraction(event->position().x(), width()));
}

} // namespace kr
