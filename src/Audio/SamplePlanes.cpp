/*
 * Allocates sample planes through FFmpeg and frees them on destruction; a frame count outside
 * 1...INT_MAX leaves planes_ null.
 */
#include "Audio/SamplePlanes.h"

#include <climits>

extern "C" {
#include <libavutil/mem.h>
}

namespace kr {

SamplePlanes::SamplePlanes(int channels, int64_t frames, AVSampleFormat format) {
    if (frames < 1 || frames > INT_MAX) return;
    if (av_samples_alloc_array_and_samples(&planes_, nullptr, channels, static_cast<int>(frames),
                                           format, 0) < 0)
        planes_ = nullptr;
}

SamplePlanes::~SamplePlanes() {
    // The samples are one block beginning at planes_[0]; the pointer array is freed separately.
    if (planes_) av_freep(&planes_[0]);
    av_freep(&planes_);
}

} // namespace kr
