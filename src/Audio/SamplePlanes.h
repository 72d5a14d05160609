#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace kr {

// Room for a number of frames in one sample format, laid out as
// av_samples_alloc lays it out: one plane per channel for planar formats,
// else one interleaved plane.
class SamplePlanes {
public:
    // planes() is null when the memory cannot be had.
    SamplePlanes(int channels, int64_t frames, AVSampleFormat format);
    ~SamplePlanes();
    SamplePlanes(const SamplePlanes&) = delete;
    SamplePlanes& operator=(const SamplePlanes&) = delete;

    uint8_t** planes() const { return planes_; }

private:
    uint8_t** planes_ = nullptr;
};

} // namespace kr
