#pragma once

#include "Audio/Dsp.h"
#include "Audio/WriteVuzuzoveSettings.h"

#include <array>
#include <cstdint>

namespace kr {

// The write-effect chain that colours the input on its way to the tape: seven
// stages run per frame in the order of WriteFXKind. Render thread only; the
// state carries over from buffer to buffer and is never reset, so a stage
// switched off and on again resumes where it stopped.
class WriteVuzuzoveDSP {
public:
    struct State {
        float toneL = 0;
        float toneR = 0;
        float wowPhase = 0;
        float flutterPhase = 0;
        uint32_t rng = 0x1234ABCD;
        std::array<float, 128> warpBufL{};
        std::array<float, 128> warpBufR{};
        int64_t warpIdx = 0;
        std::array<float, 4096> smearBufL{};
        std::array<float, 4096> smearBufR{};
        int64_t smearIdx = 0;
        float crushHoldL = 0;
        float crushHoldR = 0;
        int64_t crushHoldCounter = 0;

        bool operator==(const State&) const = default;
    };

    // One input frame through the enabled stages. With every stage off the
    // frame comes back unchanged and the state is not touched. A frame that
    // comes out non-finite resets the state and is silenced.
    StereoFrame process(float l, float r, const WriteVuzuzoveSettings& settings, double sampleRate);

    // The same in two steps: the settings once (per buffer), then any number
    // of frames through them, one at a time or a block in place.
    void prepare(const WriteVuzuzoveSettings& settings, double sampleRate);
    StereoFrame process(float l, float r);
    void process(float* left, float* right, uint32_t frames);

    const State& state() const { return state_; }

    // The stages as prepared: which are on, and what their amounts (clamped,
    // NaN full) come to at the sample rate, so that a frame works out none of it.
    struct Prepared {
        std::array<bool, kAllWriteFXKinds.size()> on{};
        float gain = 1;
        float toneCoeff = 0;
        float hissAmplitude = 0;
        float drive = 1;
        float makeUp = 1;
        float warpDepth = 0;
        float wowStep = 0;
        float flutterStep = 0;
        float warpWet = 0;
        int64_t smearFrames = 1;
        float smearLevel = 0;
        float crushScale = 1;
        int64_t crushHold = 1;
    };

private:
    State state_;
    bool anyOn_ = false;
    Prepared prepared_;
};

} // namespace kr
