/*
 * Feeds a render block constant stereo input and keeps what it renders in two vectors, with a
 * count of the pulls that reached the source.
 */
#pragma once

#include "Platform/Audio/AudioBufferList.h"
#include "Platform/Plugins/PluginBlocks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kr::test {

// Hands a unit the same stereo input on every pull.
class StereoSource final : public PullInputBlock {
public:
    StereoSource(float left, float right, uint32_t frames)
        : left_(frames, left), right_(frames, right) {}

    RenderStatus pull(RenderFlags&, const AudioTimeStamp&, uint32_t frames, int64_t,
                      AudioBufferList input) override {
        ++pulls;
        // A mono input gets the left signal only, and channels past the second stay as they were.
        // `frames` must not exceed the constructor's count, as copy_n checks no bounds.
        for (size_t c = 0; c < input.size() && c < 2; ++c)
            std::copy_n((c == 0 ? left_ : right_).data(), frames, input[c].data);
        return kRenderNoError;
    }

    int pulls = 0;

private:
    std::vector<float> left_, right_;
};

// Two output buffers and the call that renders into them.
struct StereoOutput {
    // Samples the block leaves unwritten still read 9, which tells them apart from rendered
    // silence.
    explicit StereoOutput(uint32_t frames) : left(frames, 9.0f), right(frames, 9.0f) {}

    RenderStatus render(RenderBlock& block, PullInputBlock* input = nullptr) {
        const auto frames = static_cast<uint32_t>(left.size());
        auto buffers = stereoBuffers(left.data(), right.data(), frames);
        RenderFlags flags = 0;
        return block.render(flags, AudioTimeStamp{}, frames, 0, buffers, input);
    }

    std::vector<float> left, right;
};

} // namespace kr::test
