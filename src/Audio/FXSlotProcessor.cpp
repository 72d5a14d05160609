/*
 * Runs one effect over a stereo block in place, frame by frame, blending its output with the dry
 * signal. processBlock picks the effect's frame method and eachFrame applies it. Effects built on
 * delay use one of four sets of circular lines, sized once in the constructor; filter memories,
 * phases and counters are small running state. switchTo must come before the first block of a
 * different effect, since processBlock neither compares its effect with currentEffect nor prepares
 * the lines. tidy clears idle lines within a sample budget, so that the work can be spread over
 * calls.
 */
#include "Audio/FXSlotProcessor.h"

#include "Audio/Dsp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kr {

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Reverb line lengths are given at 48 kHz and scaled to the running rate.
constexpr std::array<double, FXSlotProcessor::kCombCount> kCombLengths48k{1557, 1617, 1491, 1422};
constexpr std::array<double, FXSlotProcessor::kAllpassCount> kAllpassLengths48k{225, 556};

int64_t reverbLineLength(double sampleRate, double lengthAt48k) {
    // At 44.1 kHz a length of 1557 becomes 1430.49 and is cut to 1430. The floor of 16 keeps a
    // line from being empty at a very low rate, when even index 0 would be invalid.
    return std::max<int64_t>(static_cast<int64_t>(sampleRate / 48000.0 * lengthAt48k), 16);
}

// i % length for 0 <= i < 2·length, without a division per frame.
int64_t wrapOnce(int64_t i, int64_t length) {
    return i < length ? i : i - length;
}

int64_t nextIndex(int64_t index, int64_t length) {
    return wrapOnce(index + 1, length);
}

void clear(std::vector<float>& line) {
    std::fill(line.begin(), line.end(), 0.0f);
}

// One comb of the hall: returns the line's output and feeds back its damped copy.
float combStep(std::vector<float>& line, float& lowPass, int64_t i, float in, float feedback,
               float damping) {
    // The oldest sample is read before its place is overwritten, so the delay is the full line
    // length. damping is the share by which the low-pass moves towards the output: 0.1 follows
    // slowly and dulls each repeat, 0.8 keeps more of the highs.
    const float y = line[i];
    lowPass = lowPass + damping * (y - lowPass);
    line[i] = in + feedback * lowPass;
    return y;
}

// One Schroeder allpass of the hall with gain 0.5.
float allpassStep(std::vector<float>& line, int64_t i, float a) {
    // The output is computed first because the value stored in the line feeds half of it back.
    const float o = line[i] - 0.5f * a;
    line[i] = a + 0.5f * o;
    return o;
}

// Six first-order allpass sections in series; the notches come from the dry/wet mix.
float phaserChain(std::array<float, FXSlotProcessor::kPhaserStages>& memories, float x,
                  float coeff) {
    // Each section's output is the next one's input, and z carries the section's only state to the
    // next frame. The sections pass all frequencies at equal level and shift only their phase.
    for (float& z : memories) {
        const float y = coeff * x + z;
        z = x - coeff * y;
        x = y;
    }
    return x;
}

// Exact comparison: coefficients are recomputed only when a parameter changed.
bool takeIfChanged(const FXSlotParams& p, float& cached1, float& cached2) {
    if (p.param1 == cached1 && p.param2 == cached2) return false;
    cached1 = p.param1;
    cached2 = p.param2;
    return true;
}

// A zero state would stay zero for good, so the generator needs a nonzero start; from there it
// never reaches zero.
uint32_t xorshift(uint32_t v) {
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return v;
}

using Process = StereoFrame (FXSlotProcessor::*)(float, float, const FXSlotParams&);

// One loop per effect, so that the effect's frame is compiled into it. The
// block's channels are distinct buffers apart from the processor and the
// parameters, so that the compiler need not reload them after every store.
template <Process process>
[[gnu::flatten]] void eachFrame(FXSlotProcessor& proc, float* __restrict left,
                                float* __restrict right, uint32_t frames, const FXSlotParams& p) {
    const FXSlotParams params = p;
    for (uint32_t i = 0; i < frames; ++i) {
        StereoFrame out = (proc.*process)(left[i], right[i], params);
        // A NaN that got into the effect's lines would stay there for good.
        if (!isFinite(out)) {
            // This clears every line set at once, without a budget. The frame goes out as silence
            // and the block carries on from the cleared state.
            proc.reset();
            out = {};
        }
        left[i] = out.left;
        right[i] = out.right;
    }
}

} // namespace

FXSlotProcessor::FXSlotProcessor(double rate)
    : sampleRate(static_cast<float>(rate)),
      delayMaxFrames(std::max<int64_t>(static_cast<int64_t>(2.0 * rate), 2048)),
      delayBufL(delayMaxFrames), delayBufR(delayMaxFrames),
      modMaxFrames(std::max<int64_t>(static_cast<int64_t>(0.04 * rate), 256)),
      modBufL(modMaxFrames), modBufR(modMaxFrames),
      ghostMaxFrames(std::max<int64_t>(static_cast<int64_t>(0.5 * rate), 1024)),
      ghostBufL(ghostMaxFrames), ghostBufR(ghostMaxFrames) {
    for (int c = 0; c < kCombCount; ++c) {
        combBufL[c].resize(reverbLineLength(rate, kCombLengths48k[c]));
        combBufR[c].resize(reverbLineLength(rate, kCombLengths48k[c]));
    }
    for (int j = 0; j < kAllpassCount; ++j) {
        apBufL[j].resize(reverbLineLength(rate, kAllpassLengths48k[j]));
        apBufR[j].resize(reverbLineLength(rate, kAllpassLengths48k[j]));
    }
    // The sets hold pointers to this object's own vectors, so they are valid only while the
    // processor stays at one address. The positions 0 to 3 are the ones linesOf returns.
    lineSets_[0].lines = {&delayBufL, &delayBufR};
    lineSets_[1].lines = {&modBufL, &modBufR};
    for (int c = 0; c < kCombCount; ++c)
        lineSets_[2].lines.insert(lineSets_[2].lines.end(), {&combBufL[c], &combBufR[c]});
    for (int j = 0; j < kAllpassCount; ++j)
        lineSets_[2].lines.insert(lineSets_[2].lines.end(), {&apBufL[j], &apBufR[j]});
    lineSets_[3].lines = {&ghostBufL, &ghostBufR};
}

void FXSlotProcessor::reset() {
    for (LineSet& set : lineSets_) {
        for (std::vector<float>* line : set.lines)
            clear(*line);
        set.dirty = false;
    }
    resetRunningState();
}

// The outgoing set is restarted before the incoming one is cleared because they can be the same
// set, as from chorus to flanger. The incoming set is cleared without a limit, since it must be
// silent before its first frame. currentEffect changes last, as the first step still needs the old
// value.
void FXSlotProcessor::switchTo(FXSlotEffect effect) {
    if (LineSet* old = linesOf(currentEffect)) old->restart();
    resetRunningState();
    if (LineSet* lines = linesOf(effect)) clearLines(*lines, std::numeric_limits<int64_t>::max());
    currentEffect = effect;
}

void FXSlotProcessor::tidy(int64_t samples) {
    // The set in use is skipped, because clearing it would cut holes in the running effect. What
    // one set leaves of the budget goes to the next.
    const LineSet* inUse = linesOf(currentEffect);
    for (LineSet& set : lineSets_)
        if (&set != inUse) samples = clearLines(set, samples);
}

// Zeroes up to the given number of samples and returns the rest of the budget; line and cleared
// remember where to resume. With 50 samples to spend and 20 left in a line, it finishes that line
// and takes 30 to the next. A set that is not dirty costs nothing.
int64_t FXSlotProcessor::clearLines(LineSet& set, int64_t samples) {
    while (set.dirty && samples > 0) {
        std::vector<float>& line = *set.lines[set.line];
        const int64_t n = std::min(samples, static_cast<int64_t>(line.size()) - set.cleared);
        std::fill_n(line.begin() + set.cleared, n, 0.0f);
        set.cleared += n;
        samples -= n;
        // An unfinished line means that n took the whole budget, so this continue ends the loop.
        if (set.cleared < static_cast<int64_t>(line.size())) continue;
        set.cleared = 0;
        if (++set.line == set.lines.size()) {
            set.line = 0;
            set.dirty = false;
        }
    }
    return samples;
}

// Chorus, flanger and wobble share the modulation lines, as only one of them runs at a time. Null
// means that the effect keeps no long line and resetRunningState alone is enough.
FXSlotProcessor::LineSet* FXSlotProcessor::linesOf(FXSlotEffect effect) {
    switch (effect) {
    case FXSlotEffect::delay:
        return &lineSets_[0];
    case FXSlotEffect::chorus:
    case FXSlotEffect::flanger:
    case FXSlotEffect::wobble:
        return &lineSets_[1];
    case FXSlotEffect::hall:
        return &lineSets_[2];
    case FXSlotEffect::ghost:
        return &lineSets_[3];
    default:
        return nullptr;
    }
}

// Zero counters make crush capture and ghost spawn on their very first frame. The start, length
// and position of ghost voices can keep old values, since an inactive voice is not read and a
// spawn sets all three. The oscillator steps also stay, as they depend only on the rate they were
// computed for.
void FXSlotProcessor::resetRunningState() {
    delayIdx = 0;
    delayToneL = delayToneR = 0;

    modIdx = 0;
    lfoPhase = lfo2Phase = 0;

    fMemL = fMemR = {};
    gritToneL = gritToneR = 0;
    crushHoldL = crushHoldR = 0;
    crushCounter = 0;

    combIdx.fill(0);
    combLPL.fill(0);
    combLPR.fill(0);
    apIdx.fill(0);

    phAPL.fill(0);
    phAPR.fill(0);
    chopPhase = 0;
    rMemL = rMemR = {};
    ringPhase = 0;

    ghostIdx = 0;
    ghostSpawnCtr = 0;
    ghostActive.fill(false);

    // The cache never matches -1, so the next filter or radio frame recomputes.
    cachedFP1 = cachedFP2 = cachedRP1 = cachedRP2 = -1;
}

// The step is recomputed only when the rate changes, which saves a division per frame. One
// subtraction is enough to wrap the phase while the rate stays below the sample rate; the fastest
// caller, the ring carrier, reaches about 2000 Hz for param1 up to 1.
float FXSlotProcessor::oscillate(float& phase, Step& step, float rateHz) const {
    if (rateHz != step.rateHz) {
        step.rateHz = rateHz;
        step.perFrame = rateHz * kTwoPi / sampleRate;
    }
    phase += step.perFrame;
    if (phase > kTwoPi) phase -= kTwoPi;
    return std::sin(phase);
}

// Reads between two neighbouring samples, so a moving delay glides instead of stepping. Delay 0
// gives the frame before modIdx, and 0.5 gives the mean of the two before it. Adding the line
// length keeps x from going negative, provided the delay is at most modMaxFrames - 1.
float FXSlotProcessor::readModLine(const std::vector<float>& line, float delay) const {
    const float x = static_cast<float>(modIdx) - delay - 1.0f + static_cast<float>(modMaxFrames);
    // A delay within the line keeps x below two lengths.
    const int64_t i0 = wrapOnce(static_cast<int64_t>(x), modMaxFrames);
    const int64_t i1 = nextIndex(i0, modMaxFrames);
    const float f = x - std::floor(x);
    return line[i0] * (1.0f - f) + line[i1] * f;
}

void FXSlotProcessor::writeModLine(float left, float right) {
    modBufL[modIdx] = left;
    modBufR[modIdx] = right;
}

void FXSlotProcessor::advanceModLine() {
    modIdx = nextIndex(modIdx, modMaxFrames);
}

StereoFrame FXSlotProcessor::processDelay(float left, float right, const FXSlotParams& p) {
    const int64_t n = delayMaxFrames;
    const auto time = static_cast<int64_t>((10.0f + 490.0f * p.param1) * sampleRate / 1000.0f);
    // At 48 kHz param1 0 gives 480 frames and 1 gives 24000. At least one frame of delay is
    // needed, because the line is read before the current frame is written.
    const int64_t d = std::max<int64_t>(std::min(time, n - 1), 1);
    const int64_t r = wrapOnce(delayIdx - d + n, n);
    // The low-pass sits inside the feedback path, so each repeat comes back duller than the last.
    // The loop gain is at most 0.9 for param2 up to 1, and softClip bounds what is stored.
    delayToneL = delayToneL + 0.15f * (delayBufL[r] - delayToneL);
    delayToneR = delayToneR + 0.15f * (delayBufR[r] - delayToneR);
    delayBufL[delayIdx] = softClip(left + 0.9f * p.param2 * delayToneL);
    delayBufR[delayIdx] = softClip(right + 0.9f * p.param2 * delayToneR);
    delayIdx = nextIndex(delayIdx, n);
    return {dryWet(left, delayToneL, p.mix), dryWet(right, delayToneR, p.mix)};
}

StereoFrame FXSlotProcessor::processChorus(float left, float right, const FXSlotParams& p) {
    const float s = oscillate(lfoPhase, lfoStep_, 0.1f + 4.9f * p.param1);
    writeModLine(left, right);
    // The sine is mapped to 0...1, so the delay sweeps from 0 up to 10 ms at param2 1. That is 480
    // frames at 48 kHz, within the 1920 of the line.
    const float delay = sampleRate * (0.5f + 9.5f * p.param2) * (0.5f + 0.5f * s) / 1000.0f;
    const float wetL = readModLine(modBufL, delay);
    const float wetR = readModLine(modBufR, delay);
    advanceModLine();
    return {dryWet(left, wetL, p.mix), dryWet(right, wetR, p.mix)};
}

StereoFrame FXSlotProcessor::processFlanger(float left, float right, const FXSlotParams& p) {
    const float s = oscillate(lfoPhase, lfoStep_, 0.1f + 2.9f * p.param1);
    writeModLine(left, right);
    const float delay = sampleRate * 3.0f * (0.5f + 0.5f * s) / 1000.0f;
    const float delL = readModLine(modBufL, delay);
    const float delR = readModLine(modBufR, delay);
    // Replaces the dry frame written above with input plus feedback, which had to wait for the
    // delayed samples. modIdx must not advance before this.
    modBufL[modIdx] = softClip(left + 0.9f * p.param2 * delL);
    modBufR[modIdx] = softClip(right + 0.9f * p.param2 * delR);
    advanceModLine();
    return {dryWet(left, delL, p.mix), dryWet(right, delR, p.mix)};
}

StereoFrame FXSlotProcessor::processWobble(float left, float right, const FXSlotParams& p) {
    const float rate = 0.2f + 4.8f * p.param1;
    const float s1 = oscillate(lfoPhase, lfoStep_, rate);
    // The ratio of 1.37 makes the two oscillators drift against each other, so the wobble does not
    // repeat with every cycle of the first.
    const float s2 = oscillate(lfo2Phase, lfo2Step_, 1.37f * rate);
    writeModLine(left, right);
    // The weighted sines swing between -1 and 1, and the absolute value folds the negative half
    // back so that the delay is never negative. The peak at param2 1 is 12 ms, or 576 frames at 48
    // kHz.
    const float delay =
        std::abs(sampleRate * (0.5f + 11.5f * p.param2) * (0.6f * s1 + 0.4f * s2) / 1000.0f);
    const float wetL = readModLine(modBufL, delay);
    const float wetR = readModLine(modBufR, delay);
    advanceModLine();
    return {dryWet(left, wetL, p.mix), dryWet(right, wetR, p.mix)};
}

StereoFrame FXSlotProcessor::processHall(float left, float right, const FXSlotParams& p) {
    // Feedback runs from 0.5 to 0.95 for param1 in 0...1; staying below 1 makes the tail die away.
    const float feedback = 0.5f + 0.45f * p.param1;
    const float damping = 0.1f + 0.7f * p.param2;
    const float mono = (left + right) * 0.5f;

    float sumL = 0, sumR = 0;
    for (int c = 0; c < kCombCount; ++c) {
        // The left and right lines of a comb have equal length, so one index serves both and moves
        // on only after both steps.
        const int64_t i = combIdx[c];
        sumL += combStep(combBufL[c], combLPL[c], i, mono, feedback, damping);
        sumR += combStep(combBufR[c], combLPR[c], i, mono, feedback, damping);
        combIdx[c] = nextIndex(i, static_cast<int64_t>(combBufL[c].size()));
    }
    float aL = 0.25f * sumL, aR = 0.25f * sumR;
    for (int j = 0; j < kAllpassCount; ++j) {
        const int64_t i = apIdx[j];
        aL = allpassStep(apBufL[j], i, aL);
        aR = allpassStep(apBufR[j], i, aR);
        apIdx[j] = nextIndex(i, static_cast<int64_t>(apBufL[j].size()));
    }
    return {dryWet(left, aL, p.mix), dryWet(right, aR, p.mix)};
}

StereoFrame FXSlotProcessor::processGhost(float left, float right, const FXSlotParams& p) {
    const int64_t g = ghostMaxFrames;
    const auto grain = static_cast<int64_t>((0.01f + 0.29f * p.param1) * sampleRate);
    // The upper bound of g - 1 keeps the backward read within one lap of the line, so adding g
    // once below is enough to avoid a negative index.
    const int64_t length = std::max<int64_t>(std::min(grain, g - 1), 64);
    const int64_t spacing =
        std::max<int64_t>(static_cast<int64_t>((0.02f + 0.13f * p.param2) * sampleRate), 1);

    ghostBufL[ghostIdx] = left;
    ghostBufR[ghostIdx] = right;
    // Spawns recur every spacing frames: 0.02 s apart at param2 0 and 0.15 s at 1. The frame was
    // stored just above, so a new grain starts from the newest sample.
    if (--ghostSpawnCtr < 1) {
        ghostSpawnCtr = spacing;
        // With every voice busy the spawn is dropped.
        const auto idle = std::find(ghostActive.begin(), ghostActive.end(), false);
        if (idle != ghostActive.end()) {
            const auto v = idle - ghostActive.begin();
            ghostStart[v] = ghostIdx;
            ghostLen[v] = length;
            ghostPos[v] = 0;
            ghostActive[v] = true;
        }
    }
    ghostIdx = nextIndex(ghostIdx, g);

    float wetL = 0, wetR = 0;
    for (int v = 0; v < kGhostVoices; ++v) {
        if (!ghostActive[v]) continue;
        const int64_t pos = ghostPos[v];
        const int64_t i = (ghostStart[v] - pos + g) % g; // grains play backwards
        // A raised cosine: 0 at the grain's start, 1 halfway and close to 0 at its end, so grains
        // fade in and out without clicks.
        const float window =
            (1.0f - std::cos(kTwoPi * static_cast<float>(pos) / static_cast<float>(ghostLen[v]))) *
            0.5f;
        wetL += window * ghostBufL[i];
        wetR += window * ghostBufR[i];
        ghostPos[v] = pos + 1;
        if (ghostPos[v] == ghostLen[v]) ghostActive[v] = false;
    }
    return {dryWet(left, wetL, p.mix), dryWet(right, wetR, p.mix)};
}

StereoFrame FXSlotProcessor::processGrit(float left, float right, const FXSlotParams& p) {
    // Drive runs from 1 to 15, and makeUp falls to about 0.19 at 15 to offset the added loudness.
    // The smoothing share is 0.2 at param2 0 and 0.02 at 1, so a higher param2 sounds darker.
    const float drive = 1.0f + 14.0f * p.param1;
    const float makeUp = 1.0f / (1.0f + 0.3f * (drive - 1.0f));
    const float tone = 0.02f + 0.18f * (1.0f - p.param2);
    gritToneL = gritToneL + tone * (makeUp * softClip(left * drive) - gritToneL);
    gritToneR = gritToneR + tone * (makeUp * softClip(right * drive) - gritToneR);
    return {dryWet(left, gritToneL, p.mix), dryWet(right, gritToneR, p.mix)};
}

StereoFrame FXSlotProcessor::processCrush(float left, float right, const FXSlotParams& p) {
    // A captured value is output on its own frame and on the hold frames that count down after it.
    // With param2 1, hold is 10 and the value lasts 11 frames.
    const int64_t hold = std::max<int64_t>(static_cast<int64_t>(1.0f + 9.0f * p.param2), 1);
    if (crushCounter <= 0) {
        // The exponent is not rounded, so the resolution varies smoothly.
        const float scale = std::exp2(15.0f - 14.0f * p.param1);
        // Rounds to a grid of 1 / scale: param1 0 gives 32768 steps per unit, while 1 gives 2 and
        // leaves only multiples of 0.5.
        crushHoldL = std::round(left * scale) / scale;
        crushHoldR = std::round(right * scale) / scale;
        crushCounter = hold;
    } else {
        --crushCounter;
    }
    return {dryWet(left, crushHoldL, p.mix), dryWet(right, crushHoldR, p.mix)};
}

FXBiquadCoeffs FXSlotProcessor::filterCoefficients(float param1, float param2) const {
    // The cutoff rises exponentially from 50 Hz to 8000 Hz, with about 632 Hz at param1 0.5. The
    // cap of 0.45 times the sample rate keeps w below pi, where the designs still hold.
    const float cutoff =
        std::max(std::min(50.0f * std::pow(160.0f, param1), 0.45f * sampleRate), 20.0f);
    const float w = kTwoPi * cutoff / sampleRate;
    // Dividing by 1.414 means a Q of about 0.707, which has no resonant peak.
    if (param2 < 0.33f) return FXBiquadCoeffs::lowPass(w, std::sin(w) / 1.414f);
    if (param2 >= 0.67f) return FXBiquadCoeffs::highPass(w, std::sin(w) / 1.414f);
    // Q = fc / max(fc/2, 1) is 2 at every cutoff the filter reaches.
    constexpr float q = 2.0f;
    return FXBiquadCoeffs::bandPass(w, std::sin(w) / (2.0f * q));
}

FXBiquadCoeffs FXSlotProcessor::radioCoefficients(float param1, float param2) const {
    const float centre = std::max(std::min(200.0f + 2800.0f * param1, 0.45f * sampleRate), 50.0f);
    const float bandwidth = std::max(100.0f + 900.0f * param2, 10.0f);
    // A narrower band at the same centre means a higher Q: 1600 Hz with a bandwidth of 100 Hz
    // gives 16.
    const float q = centre / bandwidth;
    const float w = kTwoPi * centre / sampleRate;
    return FXBiquadCoeffs::bandPass(w, std::sin(w) / (2.0f * q));
}

StereoFrame FXSlotProcessor::processFilter(float left, float right, const FXSlotParams& p) {
    if (takeIfChanged(p, cachedFP1, cachedFP2)) fCoeffs = filterCoefficients(p.param1, p.param2);
    const float wetL = fCoeffs.process(left, fMemL);
    const float wetR = fCoeffs.process(right, fMemR);
    return {dryWet(left, wetL, p.mix), dryWet(right, wetR, p.mix)};
}

StereoFrame FXSlotProcessor::processRadio(float left, float right, const FXSlotParams& p) {
    if (takeIfChanged(p, cachedRP1, cachedRP2)) rCoeffs = radioCoefficients(p.param1, p.param2);
    const float bandL = rCoeffs.process(left, rMemL);
    const float bandR = rCoeffs.process(right, rMemR);

    rng = xorshift(rng);
    // The low 24 bits convert to float exactly and map to -1...1. Both channels get the same
    // noise, which grows as the band narrows: up to 0.2 at param2 0 and none from 1 on.
    const float noise = 2.0f * (static_cast<float>(rng & 0xFFFFFFu) / 16777215.0f) - 1.0f;
    const float hiss = std::max(0.2f * (1.0f - p.param2), 0.0f) * noise;
    return {dryWet(left, bandL + hiss, p.mix), dryWet(right, bandR + hiss, p.mix)};
}

StereoFrame FXSlotProcessor::processPhaser(float left, float right, const FXSlotParams& p) {
    const float s = oscillate(lfoPhase, lfoStep_, 0.1f + 4.9f * p.param1);
    const float depth = 0.2f + 0.7f * p.param2;
    // At param2 1 the sweep covers 390 to 3810 Hz, at 0 only 1720 to 2480 Hz, both around 2100 Hz.
    const float sweep = (0.5f * depth * s + 0.5f) * 3800.0f + 200.0f;
    const float w = std::numbers::pi_v<float> * sweep / sampleRate;
    // Maps the sweep to an allpass coefficient, with w standing in for its tangent; 2100 Hz at 48
    // kHz gives about 0.76.
    const float coeff = (1.0f - w) / (1.0f + w);
    const float wetL = phaserChain(phAPL, left, coeff);
    const float wetR = phaserChain(phAPR, right, coeff);
    return {dryWet(left, wetL, p.mix), dryWet(right, wetR, p.mix)};
}

StereoFrame FXSlotProcessor::processRing(float left, float right, const FXSlotParams& p) {
    // The carrier rises exponentially from 30 Hz to about 2000 Hz, with roughly 245 Hz at param1
    // 0.5.
    const float carrier = oscillate(ringPhase, ringStep_, 30.0f * std::pow(66.666664f, p.param1));
    return {dryWet(left, left * carrier, p.mix), dryWet(right, right * carrier, p.mix)};
}

void FXSlotProcessor::processBlock(FXSlotEffect effect, float* left, float* right, uint32_t frames,
                                   const FXSlotParams& p) {
    // With no default case, a compiler that checks switches can report an effect added to the enum
    // but not here. off leaves the buffers untouched, so it does not filter out non-finite samples
    // either.
    switch (effect) {
    case FXSlotEffect::off:
        return;
    case FXSlotEffect::delay:
        return eachFrame<&FXSlotProcessor::processDelay>(*this, left, right, frames, p);
    case FXSlotEffect::grit:
        return eachFrame<&FXSlotProcessor::processGrit>(*this, left, right, frames, p);
    case FXSlotEffect::crush:
        return eachFrame<&FXSlotProcessor::processCrush>(*this, left, right, frames, p);
    case FXSlotEffect::filter:
        return eachFrame<&FXSlotProcessor::processFilter>(*this, left, right, frames, p);
    case FXSlotEffect::hall:
        return eachFrame<&FXSlotProcessor::processHall>(*this, left, right, frames, p);
    case FXSlotEffect::chorus:
        return eachFrame<&FXSlotProcessor::processChorus>(*this, left, right, frames, p);
    case FXSlotEffect::phaser:
        return eachFrame<&FXSlotProcessor::processPhaser>(*this, left, right, frames, p);
    case FXSlotEffect::flanger:
        return eachFrame<&FXSlotProcessor::processFlanger>(*this, left, right, frames, p);
    case FXSlotEffect::chopper:
        return eachFrame<&FXSlotProcessor::processChopper>(*this, left, right, frames, p);
    case FXSlotEffect::radio:
        return eachFrame<&FXSlotProcessor::processRadio>(*this, left, right, frames, p);
    case FXSlotEffect::wobble:
        return eachFrame<&FXSlotProcessor::processWobble>(*this, left, right, frames, p);
    case FXSlotEffect::ring:
        return eachFrame<&FXSlotProcessor::processRing>(*this, left, right, frames, p);
    case FXSlotEffect::ghost:
        return eachFrame<&FXSlotProcessor::processGhost>(*this, left, right, frames, p);
    }
}

StereoFrame FXSlotProcessor::processChopper(float left, float right, const FXSlotParams& p) {
    const float s = oscillate(chopPhase, chopStep_, 0.5f + 19.5f * p.param1);
    // param2 0 puts the threshold at -0.6, so the gate is open for about 70% of a cycle; 1 puts it
    // at 0.6, for about 30%.
    const float threshold = 2.0f * (0.2f + 0.6f * p.param2) - 1.0f;
    // A steep logistic curve instead of a hard comparison, so the gate opens and closes without
    // clicks.
    const float gate = 1.0f / (1.0f + std::exp(-10.0f * (s - threshold)));
    return {dryWet(left, gate * left, p.mix), dryWet(right, gate * right, p.mix)};
}

} // namespace kr
