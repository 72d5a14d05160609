#pragma once

#include "KorvalinStream/VXSincTable.h"

#include <cstdint>
#include <vector>

namespace kr {

// Converts interleaved stereo from one rate to another block by block, keeping
// one continuous position across blocks. Used on the sender's queue only.
class VXStreamResampler {
public:
    struct Produced {
        int64_t frames = 0;
        // Input position of the first frame written; frame k sits at firstPos + k x step.
        double firstPos = 0;
    };

    VXStreamResampler(double inRate, double outRate, int64_t maxInputFrames);

    double inRate() const { return inRate_; }
    double step() const { return step_; }
    const VXSincTable& sinc() const { return sinc_; }
    int64_t histCap() const { return static_cast<int64_t>(hist_.size() / 2); }
    int64_t histStart() const { return histStart_; }
    int64_t histCount() const { return histCount_; }
    int64_t segmentStart() const { return segmentStart_; }
    double pos() const { return pos_; }

    void feed(const float* input, int64_t frames);
    // Writes up to maxFrames frames, stopping where the input runs out.
    Produced produce(float* out, int64_t maxFrames);
    // Starts a new segment at input index 0; what came before reads as silence.
    void reset();

private:
    const float* frameAt(int64_t index) const;

    double inRate_;
    double step_;
    VXSincTable sinc_;
    std::vector<float> hist_;
    int64_t histStart_ = 0;
    int64_t histCount_ = 0;
    int64_t segmentStart_ = 0;
    double pos_ = 0;
};

} // namespace kr
