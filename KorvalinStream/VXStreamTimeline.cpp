/*
 * Places received audio on a local time axis so that it can be played by local clock time. The
 * writer side checks each packet, stores its samples in a ring at the sender's sample index and
 * feeds a fit from sender time to index, while pongs feed a clock relating sender time to local
 * time. Both are combined into one published line from local nanoseconds to sample index. Readers
 * take the write head, then that line, without locks: read computes its position from the given
 * time, while pull keeps a cursor that trails by a delay.
 */
#include "KorvalinStream/VXStreamTimeline.h"

#include "KorvalinStream/VXHostClock.h"
#include "KorvalinStream/VXSincTable.h"
#include "KorvalinStream/VXStreamCodec.h"
#include "KorvalinStream/VXStreamCodecID.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

namespace kr {

namespace {

constexpr double wireRate = 48'000;
constexpr int64_t smallestRing = 65'536;
constexpr int64_t largestRing = int64_t{1} << 24;
// Caps indexes and times at 2^62 so that casting to int64_t and adding a packet's length cannot
// overflow.
constexpr uint64_t indexLimit = uint64_t{1} << 62;
constexpr int64_t zeroChunk = 4'096;
constexpr double positionLimit = 1e17;
constexpr double minSampleRate = 1'000;
constexpr double initialLiveDelay = 40'000'000;
constexpr double minLiveDelay = 40'000'000;
constexpr double maxLiveDelay = 400'000'000;
constexpr double liveDelaySink = 80'000;
constexpr int64_t p95Every = 16;
constexpr double stepBeyondNs = 5'000'000;
constexpr double closeOverNs = 2'000'000'000;
constexpr double publishedSkew = 0.0001;
constexpr double slopeChangePerSecond = 0.0005;
constexpr double slopeChangeLimit = 5e-6;
constexpr double jumpThresholdNs = 2'000'000;
constexpr double adaptiveSinkPerNs = 0.0005;
constexpr double adaptiveGrowPerNs = 0.001;
constexpr double jumpFactor = 1.25;
constexpr double jumpLockoutNs = 1'500'000'000;
constexpr double resyncBeyondNs = 20'000'000;
constexpr double servoSmoothing = 0.02;
constexpr double servoCloseNs = 2'000'000'000;
constexpr double servoLimit = 0.001;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One second wants 48,000 frames and gets the minimum of 65,536; two seconds want 96,000 and round
// up to 131,072. The result must be a power of two because slots are found by masking.
int64_t capacityFor(double ringSeconds) {
    int64_t frames = smallestRing;
    if (std::isfinite(ringSeconds) && ringSeconds > 0) {
        const double wanted = std::trunc(ringSeconds * wireRate);
        frames = wanted >= static_cast<double>(largestRing)
                     ? largestRing
                     : std::max(static_cast<int64_t>(wanted), smallestRing);
    }
    return static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(frames)));
}

// Peaks are absolute values, and the bits of non-negative floats order as the numbers do, so an
// integer maximum picks the louder one.
int64_t floatBits(float value) {
    return std::bit_cast<uint32_t>(value);
}

float bitsFloat(int64_t bits) {
    return std::bit_cast<float>(static_cast<uint32_t>(bits));
}

bool usableRate(double sampleRate) {
    return std::isfinite(sampleRate) && sampleRate >= minSampleRate;
}

bool usableModel(const VXStreamTimeline::Model& model) {
    return model.valid && std::isfinite(model.idxAtRef) && std::isfinite(model.idxPerNs) &&
           model.idxPerNs > 0;
}

} // namespace

// NaN marks cursor and delays as not set, which makes the first pull jump to its target. A last
// jump at minus infinity keeps the jump lockout from applying at the start.
VXStreamTimeline::VXStreamTimeline(double ringSeconds)
    : capacity_(capacityFor(ringSeconds)), mask_(capacity_ - 1),
      ringL_(std::make_unique<float[]>(static_cast<size_t>(capacity_))),
      ringR_(std::make_unique<float[]>(static_cast<size_t>(capacity_))), xCursor_(nan),
      lastDelay_(nan), lastJumpNs_(-std::numeric_limits<double>::infinity()), lastPullX0_(nan),
      lastPullStep_(nan), pullDelayNs_(nan) {
    cells_.storeRelaxed(liveDelayCell, static_cast<int64_t>(initialLiveDelay));
}

// --- Writer ---

void VXStreamTimeline::ingestAudio(const VXStreamAudioHeader& header,
                                   std::span<const uint8_t> payload, uint64_t arrivalNs) {
    // An empty payload counts as silence and needs no channel count, but only the silence flag
    // lets a packet with another codec through.
    const bool silent = header.isSilent() || payload.empty();
    const auto codec = static_cast<VXStreamCodecID>(header.codec);
    if (codec != VXStreamCodecID::pcm16 && !header.isSilent()) return;
    if (header.sampleIndex >= indexLimit || header.timeNs >= indexLimit) return;
    const int64_t n = header.frames;
    const int64_t ch = header.channels;
    // A peer's header that does not describe its samples is refused whole.
    if (n < 1 || n > VXStreamCodec::maxAudioFrames) return;
    if (!silent && (ch < 1 || std::ssize(payload) < n * ch * 2)) return;
    cells_.add(packetCount, 1);

    const auto s = static_cast<int64_t>(header.sampleIndex);
    const auto now = static_cast<int64_t>(arrivalNs);
    const int64_t room = capacity_ - guardFrames;
    if (fresh_) {
        newSegment();
        resynchronise(s, now);
    } else if (s + n < w_) {
        // The packet ends before the write head, so the ring restarts at its index. A packet
        // ending exactly at the head, such as a repeat of frames 480 to 959 with the head at 960,
        // does not come here and writes nothing below.
        cells_.add(gapCount, 1);
        newSegment();
        resynchronise(s, now);
    } else if (s > w_ && s <= w_ + room) {
        cells_.add(gapCount, 1);
        cells_.add(gapFrameCount, s - w_);
        // Lost frames become zeros. The head is published after each chunk, so the overwritten
        // slots run at most 4,096 frames ahead of the head that readers test against.
        while (w_ < s) {
            const int64_t chunk = std::min(zeroChunk, s - w_);
            zero(w_, chunk);
            w_ += chunk;
            cells_.store(writeCell, w_);
        }
    } else if (s > w_ + room) {
        cells_.add(gapCount, 1);
        cells_.add(gapFrameCount, s - w_);
        resynchronise(s, now);
    }
    if (header.isDiscontinuity()) newSegment();

    // Frames already held are skipped. With the head at 1,000 and a packet of 480 frames from 800,
    // off is 200 and only frames 1,000 to 1,279 are written.
    const int64_t off = w_ - s;
    if (off < n) {
        if (silent) {
            zero(s + off, n - off);
        } else {
            float peakL = 0, peakR = 0;
            for (int64_t i = off; i < n; ++i) {
                const auto* sample = payload.data() + 2 * i * ch;
                const float l =
                    VXStreamCodec::pcm16ToFloat(static_cast<int16_t>(sample[0] | sample[1] << 8));
                const float r = ch > 1 ? VXStreamCodec::pcm16ToFloat(
                                             static_cast<int16_t>(sample[2] | sample[3] << 8))
                                       : l;
                store(s + i, l, r);
                peakL = std::max(peakL, std::fabs(l));
                peakR = std::max(peakR, std::fabs(r));
            }
            cells_.storeMax(peakLeft, floatBits(peakL));
            cells_.storeMax(peakRight, floatBits(peakR));
        }
        w_ = s + n;
        cells_.store(writeCell, w_);
    }

    fit_.add(header.timeNs, header.sampleIndex);
    cells_.storeRelaxed(senderRate, static_cast<int64_t>(fit_.ratePPM() * 1000));
    publish(std::nullopt, now);

    if (clock_.hasOffset) {
        // Age is measured at the packet's end: 480 frames add 10,000,000 ns to its start time
        // before the conversion to local time.
        const double senderEnd =
            static_cast<double>(header.timeNs) + static_cast<double>(n) / wireRate * 1e9;
        const double age = static_cast<double>(arrivalNs) - clock_.localTime(senderEnd);
        if (std::isfinite(age)) recordAge(age);
    }
}

// t4 also serves as the current time for steering the line, so it must be on the same local clock
// as arrivalNs.
void VXStreamTimeline::ingestPong(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4) {
    clock_.add(static_cast<int64_t>(t1), static_cast<int64_t>(t2), static_cast<int64_t>(t3),
               static_cast<int64_t>(t4));
    cells_.storeRelaxed(clockLockedFlag, clock_.isLocked() ? 1 : 0);
    cells_.storeRelaxed(clockDrift, static_cast<int64_t>(clock_.driftPPM() * 1000));
    publish(std::nullopt, static_cast<int64_t>(t4));
}

// Makes the next accepted packet restart the ring and publishes an invalid model, which readers
// turn into silence. liveDelay_ is kept, so the next connection starts with the delay reached
// before.
void VXStreamTimeline::resetConnection() {
    clock_.reset();
    newSegment();
    fresh_ = true;
    ageCount_ = ageHead_ = 0;
    latencyEMA_ = 0;
    cells_.storeRelaxed(clockLockedFlag, 0);
    cells_.store(pausedFlag, 0);
    publish(false, 0);
}

void VXStreamTimeline::setPaused(bool paused) {
    cells_.store(pausedFlag, paused ? 1 : 0);
    if (!paused) newSegment();
}

void VXStreamTimeline::newSegment() {
    fit_.reset();
    needsStep_ = true;
}

// The model with the new validFrom goes out before the head. Readers load the head first and the
// model second, so that a new head is not paired with the earlier validFrom.
void VXStreamTimeline::resynchronise(int64_t index, int64_t now) {
    fresh_ = false;
    w_ = validFrom_ = index;
    publish(std::nullopt, now);
    cells_.store(writeCell, w_);
}

void VXStreamTimeline::store(int64_t index, float left, float right) {
    const auto slot = static_cast<size_t>(index & mask_);
    std::atomic_ref(ringL_[slot]).store(left, std::memory_order_relaxed);
    std::atomic_ref(ringR_[slot]).store(right, std::memory_order_relaxed);
}

void VXStreamTimeline::zero(int64_t from, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        store(from + i, 0, 0);
}

void VXStreamTimeline::publish(std::optional<bool> validity, int64_t now) {
    modelScratch_.fill(0);
    const bool wanted = validity.value_or(clock_.hasOffset && fit_.valid);
    pubValid_ = pubValid_ && wanted;
    if (wanted) {
        // Chains two lines: the clock gives the sender time at the local refT, the fit turns it
        // into a sample index, and the slopes multiply to samples per local nanosecond, near
        // 48,000 / 1e9 = 0.000048.
        const double senderAtRef = static_cast<double>(clock_.refS) + clock_.a;
        const double fIdx = fit_.index(senderAtRef);
        const double fPer = fit_.perNs * clock_.b;
        if (std::isfinite(fIdx) && std::isfinite(fPer) && fPer > 0) {
            steer(clock_.refT, now, fIdx, fPer);
            modelScratch_[0] = 1;
            modelScratch_[1] = pubT_;
            modelScratch_[2] = std::bit_cast<int64_t>(pubIdx_);
            modelScratch_[3] = std::bit_cast<int64_t>(pubPerNs_);
        } else {
            pubValid_ = false;
        }
    }
    modelScratch_[4] = validFrom_;
    const int64_t gen = model_.publish(modelScratch_);
    if (publishTap)
        publishTap({modelScratch_[0] != 0, modelScratch_[1],
                    std::bit_cast<double>(modelScratch_[2]),
                    std::bit_cast<double>(modelScratch_[3]), modelScratch_[4], gen});
}

// Keeps the published line continuous: small errors bend its slope, only a
// large one steps it.
void VXStreamTimeline::steer(int64_t fT, int64_t now, double fIdx, double fPer) {
    const double target = fIdx + fPer * static_cast<double>(now - fT);
    if (!pubValid_ || needsStep_ || !clock_.slopeKnown) {
        pubT_ = now;
        pubIdx_ = target;
        pubPerNs_ = fPer;
        pubValid_ = true;
        needsStep_ = false;
        return;
    }
    const double cur = pubIdx_ + pubPerNs_ * static_cast<double>(now - pubT_);
    if (std::fabs(target - cur) > fPer * stepBeyondNs) {
        pubT_ = now;
        pubIdx_ = target;
        pubPerNs_ = fPer;
        ++servoSteps_;
        return;
    }
    // Aims to close the error over 2 seconds with a slope at most 0.01 % off. An error of 4.8
    // samples gives 4.8 / 96,000 = 0.00005; 48 samples would give 0.0005 and are cut to 0.0001.
    const double c =
        std::clamp((target - cur) / (fPer * closeOverNs), -publishedSkew, publishedSkew);
    const double desired = fPer * (1 + c);
    const double elapsedSeconds = std::max(0.0, static_cast<double>(now - pubT_) / 1e9);
    // Limits the slope change per publication: 1 ppm when 2 ms have passed since the last one, 5
    // ppm from 10 ms on. A now earlier than pubT_ gives zero and leaves the slope alone.
    const double bound = fPer * std::min(slopeChangePerSecond * elapsedSeconds, slopeChangeLimit);
    pubPerNs_ += std::clamp(desired - pubPerNs_, -bound, bound);
    // Anchoring at the old line's own value for now changes the slope without a jump in position.
    pubT_ = now;
    pubIdx_ = cur;
}

void VXStreamTimeline::recordAge(double age) {
    latencyEMA_ = ageCount_ == 0 ? age : latencyEMA_ + (age - latencyEMA_) * 0.05;
    ages_[ageHead_] = age;
    ageHead_ = (ageHead_ + 1) % ageSlots;
    ageCount_ = std::min(ageSlots, ageCount_ + 1);
    cells_.storeRelaxed(latencyAverage, static_cast<int64_t>(latencyEMA_ / 1000));
    if (ageHead_ % p95Every != 0) return;
    std::array<double, ageSlots> sorted = ages_;
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(ageCount_));
    const size_t at =
        std::min(ageCount_ - 1, static_cast<size_t>(static_cast<double>(ageCount_) * 0.95));
    const double p95 = sorted[at];
    cells_.storeRelaxed(latencyP95, static_cast<int64_t>(p95 / 1000));
    // Twice the p95, so 30 ms asks for 60 ms. The delay rises to a higher target at once but sinks
    // by only 0.08 ms per refresh: from 100 to 60 ms takes 500 refreshes.
    const double target = std::clamp(2 * p95, minLiveDelay, maxLiveDelay);
    liveDelay_ = std::max(target, liveDelay_ - liveDelaySink);
    cells_.storeRelaxed(liveDelayCell, static_cast<int64_t>(liveDelay_));
}

// --- Readers ---

std::optional<VXStreamTimeline::Model> VXStreamTimeline::model() const {
    VXSeqlock::Payload words{};
    const auto gen = model_.read(words);
    if (!gen) return std::nullopt;
    return Model{
        words[0] != 0, words[1], std::bit_cast<double>(words[2]), std::bit_cast<double>(words[3]),
        words[4],      *gen};
}

// Relaxed atomic access keeps a race with the writer defined, but the slot may already hold newer
// audio; render tests for that after reading.
float VXStreamTimeline::sampleL(int64_t index) const {
    return std::atomic_ref(ringL_[static_cast<size_t>(index & mask_)])
        .load(std::memory_order_relaxed);
}

float VXStreamTimeline::sampleR(int64_t index) const {
    return std::atomic_ref(ringR_[static_cast<size_t>(index & mask_)])
        .load(std::memory_order_relaxed);
}

VXStreamTimeline::Read VXStreamTimeline::silence(float* left, float* right, int64_t frames) const {
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
    return {0, frames, !isPaused()};
}

VXStreamTimeline::Rendered VXStreamTimeline::render(float* left, float* right, int64_t frames,
                                                    double x0, double step, const Model& model,
                                                    int64_t w,
                                                    VXStreamInterpolation interpolation) {
    const double xEnd = x0 + static_cast<double>(frames) * step;
    if (!std::isfinite(x0) || !std::isfinite(step) || std::fabs(x0) >= positionLimit ||
        std::fabs(xEnd) >= positionLimit) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return {{0, frames, false}, frames};
    }
    const auto& table = VXSincTable::recorder();
    const bool hermite = interpolation == VXStreamInterpolation::hermite;
    const int64_t reachBack = hermite ? 1 : table.half() - 1;
    const int64_t reachAhead = hermite ? 2 : table.half();
    // Oldest frame that may be read: the guard keeps a distance from the slots the writer fills
    // next, and validFrom shuts out audio from before a restart.
    const int64_t lo = std::max(w - capacity_ + guardFrames, model.validFrom);

    int64_t interpolated = 0;
    int64_t lowestUsed = std::numeric_limits<int64_t>::max();
    int64_t firstLate = frames;
    float scratch[2];
    auto frame = [&](int64_t j) {
        scratch[0] = sampleL(j);
        scratch[1] = sampleR(j);
        return scratch;
    };
    for (int64_t i = 0; i < frames; ++i) {
        const double x = x0 + static_cast<double>(i) * step;
        const auto k = static_cast<int64_t>(std::floor(x));
        // With the head at 1,000, Hermite can play k up to 997. Frames too old and frames not yet
        // received both become silence, but only the latter set firstLate.
        if (k - reachBack < lo || k + reachAhead >= w) {
            left[i] = right[i] = 0;
            if (k + reachAhead >= w) firstLate = std::min(firstLate, i);
            continue;
        }
        if (hermite) {
            const auto t = static_cast<float>(x - static_cast<double>(k));
            left[i] = kr::hermite(sampleL(k - 1), sampleL(k), sampleL(k + 1), sampleL(k + 2), t);
            right[i] = kr::hermite(sampleR(k - 1), sampleR(k), sampleR(k + 1), sampleR(k + 2), t);
        } else {
            const auto out = table.read(x, frame);
            left[i] = out[0];
            right[i] = out[1];
        }
        lowestUsed = std::min(lowestUsed, k - reachBack);
        ++interpolated;
    }
    // The writer may have overwritten what was read: silence beats torn audio.
    if (interpolated > 0 && lowestUsed < cells_.load(writeCell) - capacity_ + guardFrames) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        interpolated = 0;
    }
    Read result{interpolated, frames - interpolated, false};
    // Once a block runs past the head, all its silent frames are counted as late, even those that
    // were too old.
    if (result.silent > 0 && firstLate < frames) {
        if (isPaused()) {
            result.late = false;
        } else {
            cells_.add(lateFrameCount, result.silent);
            result.late = true;
        }
    }
    return {result, firstLate};
}

// Keeps no position between calls, so the same time and model give the same position.
VXStreamTimeline::Read VXStreamTimeline::read(float* left, float* right, int64_t frames,
                                              double sampleRate, uint64_t hostTimeNs,
                                              VXStreamInterpolation interpolation) {
    const int64_t w = cells_.load(writeCell);
    if (frames < 1) return {0, frames, !isPaused()};
    const auto m = model();
    if (!usableRate(sampleRate) || !m || !usableModel(*m)) return silence(left, right, frames);
    // The difference is taken in integers first, because a double cannot hold every nanosecond
    // count above 2^53, about 104 days. Times before tRef come out negative and work the same way.
    const double x0 =
        static_cast<double>(static_cast<int64_t>(hostTimeNs) - m->tRef) * m->idxPerNs + m->idxAtRef;
    const double step = m->idxPerNs * 1e9 / sampleRate;
    return render(left, right, frames, x0, step, *m, w, interpolation).read;
}

// Moves a cursor and other members without a lock, so calls must not overlap.
VXStreamTimeline::Read VXStreamTimeline::pull(float* left, float* right, int64_t frames,
                                              double sampleRate, LiveLatency latency,
                                              std::optional<uint64_t> hostTimeNs,
                                              VXStreamInterpolation interpolation) {
    const int64_t w = cells_.load(writeCell);
    const auto m = model();
    // A failed model read falls back on the last model taken, so it does not interrupt playback.
    const std::optional<Model> inUse = m ? m : pullModel_;
    if (frames <= 0 || !usableRate(sampleRate) || !inUse || !usableModel(*inUse)) {
        xCursor_ = lastDelay_ = nan;
        lastJumpNs_ = -std::numeric_limits<double>::infinity();
        if (m) pullModel_ = m;
        if (frames <= 0) return {0, frames, !isPaused()};
        return silence(left, right, frames);
    }
    const Model& model = *inUse;
    pullModel_ = model;
    const double now = static_cast<double>(hostTimeNs ? *hostTimeNs : VXHostClock::nowNs());

    const double requested = latency.kind == LiveLatency::Case::fixed
                                 ? latency.ms * 1e6
                                 : static_cast<double>(cells_.loadRelaxed(liveDelayCell));
    const double baseStep = model.idxPerNs * 1e9 / sampleRate;
    const auto reachAhead = static_cast<double>(
        interpolation == VXStreamInterpolation::hermite ? 2 : VXSincTable::recorder().half());

    double applied = requested;
    bool jump = false;
    bool hold = false;
    if (std::isnan(xCursor_)) {
        pullDelayNs_ = requested;
        jump = true;
    } else if (latency.kind == LiveLatency::Case::fixed) {
        // Only an increase of more than 2 ms jumps here; other changes are left to the far-off
        // test and the servo below.
        jump = !std::isnan(lastDelay_) && lastDelay_ + jumpThresholdNs < requested;
        pullDelayNs_ = requested;
    } else {
        const double dt = std::clamp(now - lastPullNs_, 0.0, 1e9);
        double cur = pullDelayNs_;
        if (requested < cur) {
            // Sinks by 0.5 ms a second: a pull 10 ms after the last lowers the delay by 5 µs.
            cur = std::max(cur - adaptiveSinkPerNs * dt, requested);
            pullDelayNs_ = cur;
        }
        // Where reading would reach after two more blocks, or 480 frames if that is more. With
        // this much received, a longer delay can come gradually.
        const double buffered =
            xCursor_ + reachAhead + std::max(2 * static_cast<double>(frames) * baseStep, 480.0);
        if (requested <= cur + jumpThresholdNs) {
            applied = cur;
        } else if (buffered < static_cast<double>(w) || now - lastJumpNs_ < jumpLockoutNs) {
            // Grow slowly and let missing audio become the added delay.
            cur = std::min(cur + adaptiveGrowPerNs * dt, requested);
            pullDelayNs_ = applied = cur;
            hold = true;
        } else {
            // Little is buffered, so the delay jumps with a margin: after a request of 100 ms, one
            // of 110 ms gives 125 ms.
            pullDelayNs_ = applied =
                std::max(jumpFactor * (std::isnan(lastDelay_) ? requested : lastDelay_), requested);
            lastJumpNs_ = now;
            jump = true;
        }
    }
    lastDelay_ = requested;
    lastPullNs_ = now;

    const double target =
        model.idxAtRef + model.idxPerNs * ((now - applied) - static_cast<double>(model.tRef));
    // Beyond 20 ms, a cursor ahead of the target is moved at once. One behind it moves only when
    // the whole block at the target has arrived, since moving sooner would land in silence.
    const bool farOff = std::fabs(target - xCursor_) > model.idxPerNs * resyncBeyondNs;
    const bool arrived =
        target + static_cast<double>(frames) * baseStep + reachAhead < static_cast<double>(w);
    if (jump || (farOff && (xCursor_ > target || arrived))) {
        xCursor_ = target;
        errLP_ = 0;
        cells_.add(resyncCount, 1);
    }
    // Takes in 2 % of the remaining difference per pull, so jitter in the pull times hardly
    // reaches the speed. A smoothed error of 48 frames gives 48 / 96,000 = 0.05 % faster playback;
    // the limit is 0.1 %.
    errLP_ += (target - xCursor_ - errLP_) * servoSmoothing;
    const double c = std::clamp(errLP_ / (model.idxPerNs * servoCloseNs), -servoLimit, servoLimit);
    const double step = baseStep * (1 + c);

    lastPullX0_ = xCursor_;
    lastPullStep_ = step;
    const auto rendered = render(left, right, frames, xCursor_, step, model, w, interpolation);
    // Under hold the cursor stops at the first frame not yet received. If 300 of 480 frames at 48
    // kHz were there, the other 180 wait for the next pull, which adds 3.75 ms of delay.
    xCursor_ += step * static_cast<double>(hold ? rendered.firstLate : frames);
    return rendered.read;
}

// Tests the leading edge only, with the sinc table's reach: true does not promise that older
// frames are still in the ring. While paused it is true even without a model.
bool VXStreamTimeline::covers(uint64_t throughNs) const {
    if (isPaused()) return true;
    const int64_t w = cells_.load(writeCell);
    const auto m = model();
    if (!m || !usableModel(*m)) return false;
    const double x =
        static_cast<double>(static_cast<int64_t>(throughNs) - m->tRef) * m->idxPerNs + m->idxAtRef;
    if (!std::isfinite(x) || std::fabs(x) >= positionLimit) return false;
    return static_cast<int64_t>(std::floor(x)) + VXSincTable::recorder().half() < w;
}

// The index is fractional and not checked against the ring, so it may lie past the head or be
// overwritten already.
std::optional<double> VXStreamTimeline::senderIndex(uint64_t atLocalNs) const {
    const auto m = model();
    if (!m || !m->valid) return std::nullopt;
    return m->idxAtRef +
           m->idxPerNs * static_cast<double>(static_cast<int64_t>(atLocalNs) - m->tRef);
}

// Taking the level resets it, so each peak goes to one caller. Left and right are exchanged
// separately, and a packet may land in between.
std::pair<float, float> VXStreamTimeline::takeLevel() {
    return {bitsFloat(cells_.exchange(peakLeft, 0)), bitsFloat(cells_.exchange(peakRight, 0))};
}

bool VXStreamTimeline::isPaused() const {
    return cells_.load(pausedFlag) != 0;
}

// Each value is loaded on its own, so one result may mix the states of two packets.
VXStreamTimeline::Stats VXStreamTimeline::stats() const {
    return {.latencyMs = static_cast<double>(cells_.loadRelaxed(latencyAverage)) / 1000,
            .p95LatencyMs = static_cast<double>(cells_.loadRelaxed(latencyP95)) / 1000,
            .liveDelayMs = static_cast<double>(cells_.loadRelaxed(liveDelayCell)) / 1e6,
            .gaps = cells_.loadRelaxed(gapCount),
            .gapFrames = cells_.loadRelaxed(gapFrameCount),
            .lateFrames = cells_.loadRelaxed(lateFrameCount),
            .packets = cells_.loadRelaxed(packetCount),
            .clockLocked = cells_.loadRelaxed(clockLockedFlag) != 0,
            .clockDriftPPM = static_cast<double>(cells_.loadRelaxed(clockDrift)) / 1000,
            .senderRatePPM = static_cast<double>(cells_.loadRelaxed(senderRate)) / 1000,
            .pullResyncs = cells_.loadRelaxed(resyncCount),
            .paused = isPaused()};
}

} // namespace kr
