#pragma once

#include <QWidget>
#include <vector>

namespace kr {

// A clip's waveform levels drawn with the library's ink, without glow, on
// whatever lies beneath.
class WaveformBins final : public QWidget {
public:
    explicit WaveformBins(std::vector<float> bins, QWidget* parent = nullptr);

    void setBins(std::vector<float> bins);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<float> bins_;
};

} // namespace kr
