#pragma once

#include <memory>

extern "C" {
#include <libswresample/swresample.h>
}

namespace kr {

struct SampleConverterFree {
    void operator()(SwrContext* converter) const { swr_free(&converter); }
};

// An owned FFmpeg sample converter.
using SampleConverter = std::unique_ptr<SwrContext, SampleConverterFree>;

} // namespace kr
