#pragma once

#include "KorvalinStream/VXAtomicCells.h"
#include "KorvalinStream/VXAudioRateFit.h"
#include "KorvalinStream/VXClockEstimator.h"
#include "KorvalinStream/VXSeqlock.h"
#include "KorvalinStream/VXStreamAudioHeader.h"
#include "KorvalinStream/VXStreamInterpolation.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace kr {

// The receiver's jitter buffer and clock. The receiver's queue, the only
// writer, places audio packets in a stereo ring at their sender sample index,
// fits the sender's clock and rate and publishes a line from local time to
// sender index through a seqlock. The audio thread reads the ring at the
// index of now minus a playback delay, with interpolation and a slow rate
// servo; it never locks, allocates or waits.
class VXStreamTimeline {
public:
    struct Model {
        bool valid = false;
        int64_t tRef = 0;    // local ns
        double idxAtRef = 0; // sender index at tRef
        double idxPerNs = 0; // sender frames per local ns
        int64_t validFrom = 0;
        int64_t gen = 0;
        bool operator==(const Model&) const = default;
    };

    struct Read {
        int64_t fromStream = 0;
        int64_t silent = 0;
        bool late = false; // zeros stood for audio that had not arrived, while not paused
        bool operator==(const Read&) const = default;
    };

    struct LiveLatency {
        enum class Case { fixed, adaptive };
        Case kind = Case::adaptive;
        double ms = 0; // for fixed

        static LiveLatency fixed(double ms) { return {Case::fixed, ms}; }
        static LiveLatency adaptive() { return {Case::adaptive, 0}; }
        bool operator==(const LiveLatency&) const = default;
    };

    struct Stats {
        double latencyMs = 0;
        double p95LatencyMs = 0;
        double liveDelayMs = 0;
        int64_t gaps = 0;
        int64_t gapFrames = 0;
        int64_t lateFrames = 0;
        int64_t packets = 0;
        bool clockLocked = false;
        double clockDriftPPM = 0;
        double senderRatePPM = 0;
        int64_t pullResyncs = 0;
        bool paused = false;
        bool operator==(const Stats&) const = default;
    };

    // A ring of at least 65,536 frames: the power of two at or above
    // ringSeconds at 48 kHz, at most 2^24. Input that is not a positive finite
    // number gives the smallest ring.
    explicit VXStreamTimeline(double ringSeconds);
    VXStreamTimeline(const VXStreamTimeline&) = delete;
    VXStreamTimeline& operator=(const VXStreamTimeline&) = delete;

    int64_t capacity() const { return capacity_; }
    static constexpr int64_t guardFrames = 16'440;

    // --- Writer: the receiver's queue only ---
    void ingestAudio(const VXStreamAudioHeader& header, std::span<const uint8_t> payload,
                     uint64_t arrivalNs);
    void ingestPong(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4);
    // A connection became ready: the clock and the ages start over.
    void resetConnection();
    void setPaused(bool paused);
    // Called on the writer's thread after every publish.
    std::function<void(const Model&)> publishTap;
    int64_t servoSteps() const { return servoSteps_; }
    const VXClockEstimator& clock() const { return clock_; }
    const VXAudioRateFit& rateFit() const { return fit_; }

    // --- Readers ---
    // The stream exactly at hostTimeNs, without delay or servo. Any thread.
    Read read(float* left, float* right, int64_t frames, double sampleRate, uint64_t hostTimeNs,
              VXStreamInterpolation interpolation);
    // The playback path, with delay control and servo. One caller at a time.
    Read pull(float* left, float* right, int64_t frames, double sampleRate, LiveLatency latency,
              std::optional<uint64_t> hostTimeNs, VXStreamInterpolation interpolation);
    // Whether a sinc read at local time t would find all its frames.
    bool covers(uint64_t throughNs) const;
    std::optional<double> senderIndex(uint64_t atLocalNs) const;
    // The peak absolute sample per channel since the previous call.
    std::pair<float, float> takeLevel();
    bool isPaused() const;
    // One past the newest frame written.
    int64_t writePosition() const { return cells_.load(writeCell); }
    Stats stats() const;
    double lastPullX0() const { return lastPullX0_; }
    double lastPullStep() const { return lastPullStep_; }

private:
    enum Cell : int64_t {
        writeCell = 0,
        pausedFlag = 2,
        latencyAverage = 3,
        latencyP95 = 4,
        gapCount = 5,
        gapFrameCount = 6,
        lateFrameCount = 7,
        packetCount = 8,
        clockLockedFlag = 9,
        clockDrift = 10,
        senderRate = 11,
        liveDelayCell = 12,
        peakLeft = 13,
        peakRight = 14,
        resyncCount = 15,
        cellCount = 24,
    };
    static constexpr size_t ageSlots = 256;

    // Writer.
    void newSegment();
    void resynchronise(int64_t index, int64_t now);
    void zero(int64_t from, int64_t count);
    void publish(std::optional<bool> validity, int64_t now);
    void steer(int64_t fT, int64_t now, double fIdx, double fPer);
    void recordAge(double age);
    void store(int64_t index, float left, float right);

    // Readers.
    std::optional<Model> model() const;
    float sampleL(int64_t index) const;
    float sampleR(int64_t index) const;
    struct Rendered {
        Read read;
        int64_t firstLate;
    };
    Rendered render(float* left, float* right, int64_t frames, double x0, double step,
                    const Model& model, int64_t w, VXStreamInterpolation interpolation);
    Read silence(float* left, float* right, int64_t frames) const;

    int64_t capacity_;
    int64_t mask_;
    std::unique_ptr<float[]> ringL_;
    std::unique_ptr<float[]> ringR_;
    VXAtomicCells cells_{cellCount};
    VXSeqlock model_;
    VXSeqlock::Payload modelScratch_{};
    VXClockEstimator clock_;
    VXAudioRateFit fit_;
    int64_t w_ = 0;
    int64_t validFrom_ = 0;
    bool fresh_ = true;
    std::array<double, ageSlots> ages_{};
    size_t ageCount_ = 0;
    size_t ageHead_ = 0;
    double latencyEMA_ = 0;
    double liveDelay_ = 40'000'000;
    bool pubValid_ = false;
    bool needsStep_ = true;
    int64_t pubT_ = 0;
    double pubIdx_ = 0;
    double pubPerNs_ = 0;
    int64_t servoSteps_ = 0;

    // The pulling thread's own.
    double xCursor_;
    double errLP_ = 0;
    double lastDelay_;
    double lastPullNs_ = 0;
    double lastJumpNs_;
    std::optional<Model> pullModel_;
    double lastPullX0_;
    double lastPullStep_;
    double pullDelayNs_;
};

} // namespace kr
