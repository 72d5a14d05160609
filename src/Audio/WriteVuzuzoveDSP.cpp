/*
 * Colours stereo frames with up to seven effects in a row. The work is split by how often it is
 * needed: prepare() turns the settings into gains, coefficients and frame counts in prepared_, and
 * process() applies those to each frame, with the stages' memory kept in state_. Each stage
 * overwrites the frame that the next one reads. prepare() must run before the frame and block
 * forms of process(), and again after a change of settings or sample rate.
 */
#include "Audio/WriteVuzuzoveDSP.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace kr {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Amounts are clamped when prepared, so a stored value out of range never
// reaches the arithmetic; NaN counts as full.
float amount(float value) {
    return std::isnan(value) ? 1.0f : std::clamp(value, 0.0f, 1.0f);
}

using Prepared = WriteVuzuzoveDSP::Prepared;
using State = WriteVuzuzoveDSP::State;

// Zero maps to zero, so the seed must be nonzero; a nonzero value never becomes zero, because each
// shift-and-xor is invertible.
uint32_t xorshift(uint32_t v) {
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return v;
}

// Maps the low 24 bits to −1...1: 0 gives −1 and 0xFFFFFF gives 1. A float holds 24-bit integers
// exactly.
float noise(uint32_t u) {
    return 2.0f * (static_cast<float>(u & 0xFFFFFF) / 16777215.0f) - 1.0f;
}

float phaseStep(float rate, float sr) {
    return rate * kTwoPi / sr;
}

// One subtraction is enough as long as a step is no more than a full turn, that is, the rate does
// not exceed the sample rate.
void advancePhase(float& phase, float step) {
    phase += step;
    if (phase > kTwoPi) phase -= kTwoPi;
}

// One step of a stereo delay line of N frames (a power of two): returns the
// frame written n steps ago (1 <= n < N), then stores the input and advances.
template <size_t N>
StereoFrame tapThenWrite(std::array<float, N>& left, std::array<float, N>& right, int64_t& index,
                         int64_t n, StereoFrame input) {
    static_assert(std::has_single_bit(N));
    constexpr int64_t mask = N - 1;
    // Adding N keeps the sum positive before the mask wraps it: with N = 128, index 0 and n = 1,
    // it reads slot 127.
    const int64_t read = (index - n + static_cast<int64_t>(N)) & mask;
    const StereoFrame delayed{left[read], right[read]};
    left[index] = input.left;
    right[index] = input.right;
    index = (index + 1) & mask;
    return delayed;
}

// Each stage's share of Prepared, from its amounts s (sane) and m (mess).

void prepareAttenuation(Prepared& p, float s, float m) {
    // sane alone goes down to half volume, mess alone down to 0.02; both at full give 0.5 × 0.02 =
    // 0.01.
    p.gain = (1.0f - 0.5f * s) * std::max(1.0f - 0.98f * m * m, 0.02f);
}

void prepareToneLoss(Prepared& p, float s, float m, float sr) {
    // The cutoff falls from 18000 Hz; with both amounts full the formula gives −12700, and the
    // floor of 55 Hz applies. A negative cutoff would make the coefficient negative and the filter
    // would grow without limit.
    const float fc = std::max(18000.0f - 13000.0f * s - 17700.0f * m, 55.0f);
    p.toneCoeff = 1.0f - std::exp(-kTwoPi * fc / sr);
}

void prepareHiss(Prepared& p, float s, float m) {
    // The constant term keeps a faint noise even with both amounts at zero, as long as the stage
    // is on.
    p.hissAmplitude = 0.0003f + 0.01f * s + 0.15f * m;
}

void prepareSaturate(Prepared& p, float s, float m) {
    p.drive = 1.0f + 3.0f * s + 24.0f * m;
    // Offsets part of the loudness the drive adds: with both amounts full, drive is 28 and makeUp
    // is 1 / 5.8, about 0.17.
    p.makeUp = 1.0f / (1.0f + 0.8f * s + 4.0f * m);
}

void prepareWarp(Prepared& p, float s, float m, float sr) {
    // In frames. Amounts within 0...1 reach 20.5 at most, so the longest delay in warp() is about
    // 49 frames, well inside the 128-frame line.
    p.warpDepth = std::min(0.5f + 2.0f * s + 18.0f * m, 22.0f);
    p.wowStep = phaseStep(0.08f + 1.2f * s + 7.0f * m, sr);
    p.flutterStep = phaseStep(2.0f + 4.0f * s + 20.0f * m, sr);
    p.warpWet = std::min(0.12f + 0.25f * s + 0.75f * m, 0.95f);
}

void prepareSmear(Prepared& p, float s, float m) {
    const float delay = 2.0f + 50.0f * s + 1200.0f * m;
    // At most 1252 frames for amounts within 0...1. The bounds also keep the tap inside the
    // 4096-frame line if the formula is changed.
    p.smearFrames = std::clamp<int64_t>(static_cast<int64_t>(delay), 1, 4094);
    p.smearLevel = std::min(0.35f * s + 0.92f * m, 0.98f);
}

void prepareCrush(Prepared& p, float s, float m) {
    const float bits = std::clamp(std::round(16.0f - 7.0f * s - 14.0f * m), 1.0f, 16.0f);
    // Steps per unit of amplitude: 16 bits give 32768, while 1 bit gives 1, which leaves only −1,
    // 0 and 1 for input within that range.
    p.crushScale = std::exp2(bits - 1.0f);
    p.crushHold = std::max<int64_t>(static_cast<int64_t>(1.0f + 3.0f * s + 40.0f * m), 1);
}

void prepareStage(Prepared& p, WriteFXKind kind, float s, float m, float sr) {
    switch (kind) {
    case WriteFXKind::attenuation:
        return prepareAttenuation(p, s, m);
    case WriteFXKind::toneLoss:
        return prepareToneLoss(p, s, m, sr);
    case WriteFXKind::hiss:
        return prepareHiss(p, s, m);
    case WriteFXKind::saturate:
        return prepareSaturate(p, s, m);
    case WriteFXKind::warp:
        return prepareWarp(p, s, m, sr);
    case WriteFXKind::smear:
        return prepareSmear(p, s, m);
    case WriteFXKind::crush:
        return prepareCrush(p, s, m);
    }
}

void attenuate(StereoFrame& x, const Prepared& p) {
    x.left *= p.gain;
    x.right *= p.gain;
}

void loseTone(StereoFrame& x, const Prepared& p, State& st) {
    // One-pole low-pass: the memory moves towards the input by the coefficient's share of the gap,
    // and the memory itself is the output.
    st.toneL += p.toneCoeff * (x.left - st.toneL);
    st.toneR += p.toneCoeff * (x.right - st.toneR);
    x = {st.toneL, st.toneR};
}

void addHiss(StereoFrame& x, const Prepared& p, State& st) {
    // Two draws per frame give left and right different noise; the second one is kept, so that the
    // next frame continues the sequence.
    const uint32_t u1 = xorshift(st.rng);
    const uint32_t u2 = xorshift(u1);
    st.rng = u2;
    x.left += p.hissAmplitude * noise(u1);
    x.right += p.hissAmplitude * noise(u2);
}

void saturate(StereoFrame& x, const Prepared& p) {
    x = {p.makeUp * softClip(x.left * p.drive), p.makeUp * softClip(x.right * p.drive)};
}

void warp(StereoFrame& x, const Prepared& p, State& st) {
    const float depth = p.warpDepth;
    advancePhase(st.wowPhase, p.wowStep);
    advancePhase(st.flutterPhase, p.flutterStep);
    const float delay =
        1.0f + depth + depth * std::sin(st.wowPhase) + 0.35f * depth * std::sin(st.flutterPhase);
    // At large depths both sines at their lowest take the delay below zero, so the lower bound of
    // 1 is needed: the tap cannot read the frame that is yet to be written.
    const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(delay), 1, 126);
    const StereoFrame delayed = tapThenWrite(st.warpBufL, st.warpBufR, st.warpIdx, n, x);
    const float wet = p.warpWet;
    x = {x.left * (1.0f - wet) + wet * delayed.left, x.right * (1.0f - wet) + wet * delayed.right};
}

// A single echo of the stage input; the line is fed with the input, never with
// its own output, so it cannot build up.
void smear(StereoFrame& x, const Prepared& p, State& st) {
    const StereoFrame delayed =
        tapThenWrite(st.smearBufL, st.smearBufR, st.smearIdx, p.smearFrames, x);
    x = {x.left + p.smearLevel * delayed.left, x.right + p.smearLevel * delayed.right};
}

void crush(StereoFrame& x, const Prepared& p, State& st) {
    if (st.crushHoldCounter > 0) {
        --st.crushHoldCounter;
        x = {st.crushHoldL, st.crushHoldR};
        return;
    }
    const float q = p.crushScale;
    st.crushHoldL = std::round(x.left * q) / q;
    st.crushHoldR = std::round(x.right * q) / q;
    // Counts the repeats after this frame, so a value lasts crushHold + 1 frames: a hold of 1
    // outputs each value twice.
    st.crushHoldCounter = p.crushHold;
    x = {st.crushHoldL, st.crushHoldR};
}

bool anyEnabled(const WriteVuzuzoveSettings& settings) {
    return std::ranges::any_of(kAllWriteFXKinds,
                               [&](WriteFXKind kind) { return settings.stage(kind).enabled; });
}

} // namespace

StereoFrame WriteVuzuzoveDSP::process(float l, float r, const WriteVuzuzoveSettings& settings,
                                      double sampleRate) {
    prepare(settings, sampleRate);
    return process(l, r);
}

void WriteVuzuzoveDSP::prepare(const WriteVuzuzoveSettings& settings, double sampleRate) {
    anyOn_ = anyEnabled(settings);
    float sr = static_cast<float>(sampleRate);
    // Written as a negated comparison so that NaN is caught along with zero and negative rates,
    // before the rate is used as a divisor.
    if (!(sr >= 1.0f)) sr = 1.0f;
    for (WriteFXKind kind : kAllWriteFXKinds) {
        const WriteFXStage& stage = settings.stage(kind);
        // A disabled stage keeps its earlier figures in prepared_; the flag stops process() from
        // using them.
        prepared_.on[static_cast<size_t>(kind)] = stage.enabled;
        if (stage.enabled)
            prepareStage(prepared_, kind, amount(stage.sane), amount(stage.mess), sr);
    }
}

StereoFrame WriteVuzuzoveDSP::process(float l, float r) {
    StereoFrame x{l, r};
    // This return comes before the finite check, so with every stage off a NaN input passes
    // through as it is.
    if (!anyOn_) return x;
    const Prepared& p = prepared_;
    const auto on = [&](WriteFXKind kind) { return p.on[static_cast<size_t>(kind)]; };
    // The chain's order is fixed by these lines, not by a loop over the kinds, so a change in
    // WriteFXKind's order must be repeated here.
    if (on(WriteFXKind::attenuation)) attenuate(x, p);
    if (on(WriteFXKind::toneLoss)) loseTone(x, p, state_);
    if (on(WriteFXKind::hiss)) addHiss(x, p, state_);
    if (on(WriteFXKind::saturate)) saturate(x, p);
    if (on(WriteFXKind::warp)) warp(x, p, state_);
    if (on(WriteFXKind::smear)) smear(x, p, state_);
    if (on(WriteFXKind::crush)) crush(x, p, state_);
    // A NaN that got into a stage's memory would stay there for good.
    if (!isFinite(x)) {
        state_ = State{};
        return {};
    }
    return x;
}

// One loop with the frame compiled into it.
[[gnu::flatten]] void WriteVuzuzoveDSP::process(float* left, float* right, uint32_t frames) {
    if (!anyOn_) return;
    for (uint32_t i = 0; i < frames; ++i) {
        const StereoFrame x = process(left[i], right[i]);
        left[i] = x.left;
        right[i] = x.right;
    }
}

} // namespace kr
