#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;

namespace kr {

class PixelHFader;
class ViewTuningState;

// One track's row of the mixer: "T<n>" (with "M" when muted) and its pan and
// volume faders, in the track's colour. The owner holds the values and sets
// them again on every refresh.
class TrackFaderRow final : public QWidget {
public:
    struct Values {
        int64_t totalTracks;
        bool isActive;
        bool isMuted;
        double volume; // 0...2, 1 = unity
        double pan;    // -1 (left)...+1 (right)
    };

    static constexpr int kFaderHeight = 16;
    static constexpr int kPadding = 2;

    TrackFaderRow(int64_t index, ViewTuningState& viewTuning, std::function<void(double)> setVolume,
                  std::function<void(double)> setPan, QWidget* parent = nullptr);

    void setValues(const Values& values);

    QLabel* label() const { return label_; }
    PixelHFader* panFader() const { return pan_; }
    PixelHFader* volumeFader() const { return volume_; }

private:
    int64_t index_;
    QLabel* label_;
    PixelHFader* pan_;
    PixelHFader* volume_;
};

} // namespace kr
