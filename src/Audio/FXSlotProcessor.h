#pragma once

#include "Audio/Dsp.h"
#include "Audio/FXBiquadCoeffs.h"
#include "Audio/FXSlotEffect.h"
#include "Audio/FXSlotParams.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace kr {

// The state of one runtime effect slot: the lines, memories and oscillators of
// every effect kind, sized from the sample rate at creation and never resized,
// so that processing on the render thread never allocates. Only the render
// thread touches it; the rack switches it when its slot switches effect.
//
// Every process function takes one stereo frame and the slot's parameters,
// which must lie within 0...1 (the rack clamps them), and returns
// (1 - mix)·in + mix·wet per channel.
class FXSlotProcessor {
public:
    static constexpr int kCombCount = 4;
    static constexpr int kAllpassCount = 2;
    static constexpr int kPhaserStages = 6;
    static constexpr int kGhostVoices = 8;

    explicit FXSlotProcessor(double sampleRate);
    FXSlotProcessor(const FXSlotProcessor&) = delete;
    FXSlotProcessor& operator=(const FXSlotProcessor&) = delete;

    // Clears the running state and the lines of every effect at once; keeps
    // the noise generator, the coefficient records and the grain voices'
    // positions.
    void reset();
    // The same for a switch to `effect`, without the cost: only the lines the
    // new effect plays are cleared now, and only if an earlier effect left
    // them unclean; the lines left behind are cleared by tidy().
    void switchTo(FXSlotEffect effect);
    // Clears up to `samples` samples of lines that no effect plays now.
    void tidy(int64_t samples);

    StereoFrame processDelay(float left, float right, const FXSlotParams& p);
    StereoFrame processChorus(float left, float right, const FXSlotParams& p);
    StereoFrame processFlanger(float left, float right, const FXSlotParams& p);
    StereoFrame processWobble(float left, float right, const FXSlotParams& p);
    StereoFrame processHall(float left, float right, const FXSlotParams& p);
    StereoFrame processGhost(float left, float right, const FXSlotParams& p);
    StereoFrame processGrit(float left, float right, const FXSlotParams& p);
    StereoFrame processCrush(float left, float right, const FXSlotParams& p);
    StereoFrame processFilter(float left, float right, const FXSlotParams& p);
    StereoFrame processRadio(float left, float right, const FXSlotParams& p);
    StereoFrame processPhaser(float left, float right, const FXSlotParams& p);
    StereoFrame processChopper(float left, float right, const FXSlotParams& p);
    // The ring modulator keeps only its carrier phase; "Shape" is unused.
    StereoFrame processRing(float left, float right, const FXSlotParams& p);

    // A block of frames through `effect` in place, as the frames one by one;
    // a frame that comes out non-finite resets the processor and is silenced.
    void processBlock(FXSlotEffect effect, float* left, float* right, uint32_t frames,
                      const FXSlotParams& p);

    static float dryWet(float in, float wet, float mix) { return (1.0f - mix) * in + mix * wet; }

    // The state is open: the rack runs the ring modulator on it directly.
    float sampleRate;

    int64_t delayMaxFrames;
    std::vector<float> delayBufL, delayBufR;
    int64_t delayIdx = 0;
    float delayToneL = 0, delayToneR = 0;

    int64_t modMaxFrames;
    std::vector<float> modBufL, modBufR;
    int64_t modIdx = 0;
    float lfoPhase = 0, lfo2Phase = 0;

    FXBiquadCoeffs::Memory fMemL, fMemR;
    float cachedFP1 = -1, cachedFP2 = -1;
    FXBiquadCoeffs fCoeffs;

    float gritToneL = 0, gritToneR = 0;
    float crushHoldL = 0, crushHoldR = 0;
    int64_t crushCounter = 0;

    std::array<std::vector<float>, kCombCount> combBufL, combBufR;
    std::array<int64_t, kCombCount> combIdx{};
    std::array<float, kCombCount> combLPL{}, combLPR{};
    std::array<std::vector<float>, kAllpassCount> apBufL, apBufR;
    std::array<int64_t, kAllpassCount> apIdx{};

    std::array<float, kPhaserStages> phAPL{}, phAPR{};

    float chopPhase = 0;

    FXBiquadCoeffs::Memory rMemL, rMemR;
    float cachedRP1 = -1, cachedRP2 = -1;
    FXBiquadCoeffs rCoeffs;
    uint32_t rng = 305441741;

    float ringPhase = 0;

    int64_t ghostMaxFrames;
    std::vector<float> ghostBufL, ghostBufR;
    int64_t ghostIdx = 0;
    std::array<int64_t, kGhostVoices> ghostStart{}, ghostLen{}, ghostPos{};
    std::array<bool, kGhostVoices> ghostActive{};
    int64_t ghostSpawnCtr = 0;

    FXSlotEffect currentEffect = FXSlotEffect::off;

private:
    // An oscillator's step per frame for the rate it last ran at, so that a
    // steady rate costs no division per frame.
    struct Step {
        float rateHz = std::numeric_limits<float>::quiet_NaN();
        float perFrame = 0;
    };
    Step lfoStep_, lfo2Step_, chopStep_, ringStep_;
    // Advances an oscillator phase by one frame at rateHz, wrapping once at 2π,
    // and returns the sine of the new phase.
    float oscillate(float& phase, Step& step, float rateHz) const;

    // The lines one group of effects plays, and how far a clearing has got.
    struct LineSet {
        std::vector<std::vector<float>*> lines;
        bool dirty = false;
        size_t line = 0;
        int64_t cleared = 0;
        // Every line to be cleared from the start.
        void restart() {
            dirty = true;
            line = 0;
            cleared = 0;
        }
    };
    LineSet* linesOf(FXSlotEffect effect);
    // Returns the samples left of the budget.
    int64_t clearLines(LineSet& set, int64_t samples);
    void resetRunningState();
    // Delay, modulation, reverb and ghost lines.
    std::array<LineSet, 4> lineSets_;

    // The modulation line's value 1 + delay frames old, interpolated linearly.
    float readModLine(const std::vector<float>& line, float delay) const;
    void writeModLine(float left, float right);
    void advanceModLine();
    FXBiquadCoeffs filterCoefficients(float param1, float param2) const;
    FXBiquadCoeffs radioCoefficients(float param1, float param2) const;
};

} // namespace kr
