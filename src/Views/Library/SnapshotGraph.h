#pragma once

#include "Library/LibrarySpectrum.h"
#include "Platform/Text/UUID.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QTimer;

namespace kr {

class AudioPlayback;
class SessionLibraryPlayer;

// A snapshot's spectrum as 12 levels of accent cells, band 0 at the bottom;
// cells of 0.08 or less stay empty. Reads no further than the energy it has.
void drawSnapshotSpectrum(QPainter& painter, QSizeF size, const LibrarySpectrum& spectrum);

// A snapshot row's graph: its spectrum, when there is one, under its waveform
// ink; while the preview player holds this snapshot, its glow and play head.
// A press or drag seeks.
class SnapshotGraph final : public QWidget {
public:
    static constexpr int kHeight = 36;
    static constexpr int kFrameMilliseconds = 1000 / 30;

    explicit SnapshotGraph(std::function<void(double)> onSeek, QWidget* parent = nullptr);

    void setSpectrum(std::optional<LibrarySpectrum> spectrum);
    const std::optional<LibrarySpectrum>& spectrum() const { return spectrum_; }
    void setSnapshot(const UUID& id, std::vector<float> waveform);
    void setPlayer(const SessionLibraryPlayer* player);
    // Repaints at 30 Hz while on, for the moving play head.
    void setAnimating(bool animating);
    bool isAnimating() const;

    // x over the width, 0 below 0 or not a number, at most 1.
    static double seekFraction(double x, double width);
    // Where the play head stands, 0 to 1; 0 without audio or a length.
    static double playHead(const AudioPlayback* audio);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool isPreviewed() const;

    std::function<void(double)> onSeek_;
    std::optional<LibrarySpectrum> spectrum_;
    UUID id_;
    std::vector<float> waveform_;
    const SessionLibraryPlayer* player_ = nullptr;
    QTimer* frames_;
};

} // namespace kr
