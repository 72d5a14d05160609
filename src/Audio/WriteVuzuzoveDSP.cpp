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

using Amounts = WriteVuzuzoveDSP::Stage;

uint32_t xorshift(uint32_t v) {
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return v;
}

float noise(uint32_t u) {
    return 2.0f * (static_cast<float>(u & 0xFFFFFF) / 16777215.0f) - 1.0f;
}

void advancePhase(float& phase, float rate, float sr) {
    phase += rate * kTwoPi / sr;
    if (phase > kTwoPi) phase -= kTwoPi;
}

// One step of a stereo delay line of N frames (a power of two): returns the
// frame written n steps ago (1 <= n < N), then stores the input and advances.
template <size_t N>
StereoFrame tapThenWrite(std::array<float, N>& left, std::array<float, N>& right, int64_t& index,
                         int64_t n, StereoFrame input) {
    static_assert(std::has_single_bit(N));
    constexpr int64_t mask = N - 1;
    const int64_t read = (index - n + static_cast<int64_t>(N)) & mask;
    const StereoFrame delayed{left[read], right[read]};
    left[index] = input.left;
    right[index] = input.right;
    index = (index + 1) & mask;
    return delayed;
}

void attenuate(StereoFrame& x, const Amounts& a) {
    const float g = (1.0f - 0.5f * a.s) * std::max(1.0f - 0.98f * a.m * a.m, 0.02f);
    x.left *= g;
    x.right *= g;
}

void loseTone(StereoFrame& x, const Amounts& a, float sr, WriteVuzuzoveDSP::State& st) {
    const float fc = std::max(18000.0f - 13000.0f * a.s - 17700.0f * a.m, 55.0f);
    const float k = 1.0f - std::exp(-kTwoPi * fc / sr);
    st.toneL += k * (x.left - st.toneL);
    st.toneR += k * (x.right - st.toneR);
    x = {st.toneL, st.toneR};
}

void addHiss(StereoFrame& x, const Amounts& a, WriteVuzuzoveDSP::State& st) {
    const float amplitude = 0.0003f + 0.01f * a.s + 0.15f * a.m;
    const uint32_t u1 = xorshift(st.rng);
    const uint32_t u2 = xorshift(u1);
    st.rng = u2;
    x.left += amplitude * noise(u1);
    x.right += amplitude * noise(u2);
}

void saturate(StereoFrame& x, const Amounts& a) {
    const float drive = 1.0f + 3.0f * a.s + 24.0f * a.m;
    const float makeUp = 1.0f / (1.0f + 0.8f * a.s + 4.0f * a.m);
    x = {makeUp * softClip(x.left * drive), makeUp * softClip(x.right * drive)};
}

void warp(StereoFrame& x, const Amounts& a, float sr, WriteVuzuzoveDSP::State& st) {
    const float depth = std::min(0.5f + 2.0f * a.s + 18.0f * a.m, 22.0f);
    advancePhase(st.wowPhase, 0.08f + 1.2f * a.s + 7.0f * a.m, sr);
    advancePhase(st.flutterPhase, 2.0f + 4.0f * a.s + 20.0f * a.m, sr);
    const float delay =
        1.0f + depth + depth * std::sin(st.wowPhase) + 0.35f * depth * std::sin(st.flutterPhase);
    const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(delay), 1, 126);
    const StereoFrame delayed = tapThenWrite(st.warpBufL, st.warpBufR, st.warpIdx, n, x);
    const float wet = std::min(0.12f + 0.25f * a.s + 0.75f * a.m, 0.95f);
    x = {x.left * (1.0f - wet) + wet * delayed.left, x.right * (1.0f - wet) + wet * delayed.right};
}

// A single echo of the stage input; the line is fed with the input, never with
// its own output, so it cannot build up.
void smear(StereoFrame& x, const Amounts& a, WriteVuzuzoveDSP::State& st) {
    const float delay = 2.0f + 50.0f * a.s + 1200.0f * a.m;
    const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(delay), 1, 4094);
    const StereoFrame delayed = tapThenWrite(st.smearBufL, st.smearBufR, st.smearIdx, n, x);
    const float level = std::min(0.35f * a.s + 0.92f * a.m, 0.98f);
    x = {x.left + level * delayed.left, x.right + level * delayed.right};
}

void crush(StereoFrame& x, const Amounts& a, WriteVuzuzoveDSP::State& st) {
    if (st.crushHoldCounter > 0) {
        --st.crushHoldCounter;
        x = {st.crushHoldL, st.crushHoldR};
        return;
    }
    const float bits = std::clamp(std::round(16.0f - 7.0f * a.s - 14.0f * a.m), 1.0f, 16.0f);
    const float q = std::exp2(bits - 1.0f);
    const int64_t hold =
        std::max<int64_t>(static_cast<int64_t>(1.0f + 3.0f * a.s + 40.0f * a.m), 1);
    st.crushHoldL = std::round(x.left * q) / q;
    st.crushHoldR = std::round(x.right * q) / q;
    st.crushHoldCounter = hold;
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
    sampleRate_ = static_cast<float>(sampleRate);
    if (!(sampleRate_ >= 1.0f)) sampleRate_ = 1.0f;
    for (WriteFXKind kind : kAllWriteFXKinds) {
        const WriteFXStage& stage = settings.stage(kind);
        stages_[static_cast<size_t>(kind)] = {stage.enabled, amount(stage.sane),
                                              amount(stage.mess)};
    }
}

StereoFrame WriteVuzuzoveDSP::process(float l, float r) {
    StereoFrame x{l, r};
    if (!anyOn_) return x;
    const auto stage = [&](WriteFXKind kind) -> const Stage& {
        return stages_[static_cast<size_t>(kind)];
    };
    const float sr = sampleRate_;
    if (const Stage& a = stage(WriteFXKind::attenuation); a.on) attenuate(x, a);
    if (const Stage& a = stage(WriteFXKind::toneLoss); a.on) loseTone(x, a, sr, state_);
    if (const Stage& a = stage(WriteFXKind::hiss); a.on) addHiss(x, a, state_);
    if (const Stage& a = stage(WriteFXKind::saturate); a.on) saturate(x, a);
    if (const Stage& a = stage(WriteFXKind::warp); a.on) warp(x, a, sr, state_);
    if (const Stage& a = stage(WriteFXKind::smear); a.on) smear(x, a, state_);
    if (const Stage& a = stage(WriteFXKind::crush); a.on) crush(x, a, state_);
    // A NaN that got into a stage's memory would stay there for good.
    if (!isFinite(x)) {
        state_ = State{};
        return {};
    }
    return x;
}

} // namespace kr
