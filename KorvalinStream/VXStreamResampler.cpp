/*
 * Resamples interleaved stereo by reading a sinc table at a fractional input position. feed()
 * trims history behind that position and appends new frames; produce() then reads through
 * frameAt() and advances by step_ per output frame until the table would need input not yet fed.
 * Indices are absolute within a segment, so positions carry on across blocks until reset().
 */
#include "KorvalinStream/VXStreamResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kr {

namespace {

// A nonsense step still sizes a usable table; produce() refuses to use it.
double sizingStep(double step) {
    return std::isfinite(step) && step > 0 ? step : 1.0;
}

} // namespace

// Downsampling passes a larger first argument and a smaller third one to the table: 96000 to 48000
// gives step 2, hence 32 and 0.475. Members initialise in declaration order, so hist_ can use
// sinc_.taps().
VXStreamResampler::VXStreamResampler(double inRate, double outRate, int64_t maxInputFrames)
    : inRate_(inRate), step_(inRate / outRate),
      sinc_(static_cast<int64_t>(std::ceil(std::max(sizingStep(step_), 1.0) * 16)), 256,
            std::min(1.0 / sizingStep(step_), 1.0) * 0.95, 7.5),
      hist_(
          static_cast<size_t>(2 * (std::max<int64_t>(maxInputFrames, 0) + 2 * sinc_.taps() + 64))) {
}

void VXStreamResampler::feed(const float* input, int64_t frames) {
    if (frames < 1) return;
    const double oldest = std::floor(pos_) - static_cast<double>(sinc_.half()) - 1;
    if (std::isfinite(oldest) && static_cast<double>(histStart_) < oldest) {
        // The read position may lie past everything fed; capping at histCount_ then empties the
        // history and keeps histStart_ contiguous with the next frames.
        const int64_t discard =
            std::min<int64_t>(histCount_, static_cast<int64_t>(oldest) - histStart_);
        std::memmove(hist_.data(), hist_.data() + 2 * discard,
                     sizeof(float) * 2 * static_cast<size_t>(histCount_ - discard));
        histCount_ -= discard;
        histStart_ += discard;
    }
    if (histCount_ + frames > histCap())
        hist_.resize(static_cast<size_t>(4 * (histCount_ + frames)));
    std::memcpy(hist_.data() + 2 * histCount_, input,
                sizeof(float) * 2 * static_cast<size_t>(frames));
    histCount_ += frames;
}

const float* VXStreamResampler::frameAt(int64_t index) const {
    if (index < segmentStart_ || index < histStart_ || index >= histStart_ + histCount_)
        return nullptr;
    return &hist_[static_cast<size_t>(2 * (index - histStart_))];
}

VXStreamResampler::Produced VXStreamResampler::produce(float* out, int64_t maxFrames) {
    const double firstPos = pos_;
    if (!std::isfinite(step_) || step_ <= 0 || !std::isfinite(pos_) || maxFrames < 1)
        return {0, firstPos};
    for (int64_t k = 0; k < maxFrames; ++k) {
        const auto n = static_cast<int64_t>(std::floor(pos_));
        // Stopping here leaves pos_ untouched, so the next call resumes at this very frame.
        if (n + sinc_.half() >= histStart_ + histCount_) return {k, firstPos};
        const auto frame = sinc_.read(pos_, [this](int64_t index) { return frameAt(index); });
        out[2 * k] = frame[0];
        out[2 * k + 1] = frame[1];
        pos_ += step_;
    }
    return {maxFrames, firstPos};
}

void VXStreamResampler::reset() {
    histStart_ = 0;
    histCount_ = 0;
    segmentStart_ = 0;
    pos_ = 0;
}

} // namespace kr
