#pragma once

#include "Audio/Dsp.h"

#include <random>
#include <vector>

namespace kr::test {

// Reproducible white noise in -1...1 on both channels, for effect tests.
inline std::vector<StereoFrame> stereoNoise(int frames, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<StereoFrame> out(frames);
    for (auto& frame : out)
        frame = {sample(gen), sample(gen)};
    return out;
}

} // namespace kr::test
