#pragma once

#include "Library/LibrarySpectrum.h"

#include <QWidget>
#include <optional>
#include <vector>

class QPainter;

namespace kr {

// A snapshot's spectrum as 12 levels of accent cells, band 0 at the bottom;
// cells of 0.08 or less stay empty. Reads no further than the energy it has.
void drawSnapshotSpectrum(QPainter& painter, QSizeF size, const LibrarySpectrum& spectrum);

// A snapshot row's graph: its spectrum, when there is one, under its waveform ink.
class SnapshotGraph final : public QWidget {
public:
    static constexpr int kHeight = 36;

    explicit SnapshotGraph(QWidget* parent = nullptr);

    void setSpectrum(std::optional<LibrarySpectrum> spectrum);
    void setWaveform(std::vector<float> waveform);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<LibrarySpectrum> spectrum_;
    std::vector<float> waveform_;
};

} // namespace kr
