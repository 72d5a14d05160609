#include "HalcyxBusC/kr_input_ring.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

namespace kr {
namespace {

struct RingDeleter {
    void operator()(kr_input_ring* ring) const { kr_input_ring_destroy(ring); }
};
using Ring = std::unique_ptr<kr_input_ring, RingDeleter>;

Ring makeRing(int32_t channels, int32_t capacity, int32_t target, double ratio) {
    return Ring(kr_input_ring_create(channels, capacity, target, ratio));
}

// Planar audio with the plane-pointer array the ring takes.
class Planes {
public:
    Planes(int channels, size_t frames) : data_(channels, std::vector<float>(frames)) {
        for (auto& plane : data_)
            pointers_.push_back(plane.data());
    }
    float* const* pointers() { return pointers_.data(); }
    std::vector<float>& operator[](size_t channel) { return data_[channel]; }

private:
    std::vector<std::vector<float>> data_;
    std::vector<float*> pointers_;
};

// Writes a ramp: frame n carries n on channel 0 and -n on channel 1, so that an
// output value tells the stream position it was read at.
class RampWriter {
public:
    explicit RampWriter(size_t maxFrames = 8192) : block_(2, maxFrames) {}
    int32_t write(kr_input_ring* ring, int32_t frames) {
        for (int32_t k = 0; k < frames; ++k) {
            block_[0][k] = static_cast<float>(next_ + k);
            block_[1][k] = -block_[0][k];
        }
        const int32_t written = kr_input_ring_write(ring, block_.pointers(), frames);
        next_ += written;
        return written;
    }
    uint64_t written() const { return next_; }

private:
    Planes block_;
    uint64_t next_ = 0;
};

int32_t readInto(kr_input_ring* ring, Planes& out, int32_t frames) {
    return kr_input_ring_read(ring, out.pointers(), frames);
}

TEST(InputRing, RefusesChannelCountsCapacitiesAndRatiosOutOfRange) {
    struct Case {
        int32_t channels, capacity;
        double ratio;
        bool valid;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0, 64, 1.0, false}, {65, 64, 1.0, false},   {64, 64, 1.0, true},  {1, 7, 1.0, false},
        {1, 8, 1.0, true},   {2, 64, 0.0, false},    {2, 64, -1.0, false}, {2, 64, 1e-9, true},
        {2, 64, 16.0, true}, {2, 64, 16.001, false}, {2, 64, nan, false},
    };
    for (const Case& c : cases) {
        Ring ring = makeRing(c.channels, c.capacity, 4, c.ratio);
        EXPECT_EQ(ring != nullptr, c.valid)
            << c.channels << " channels, capacity " << c.capacity << ", ratio " << c.ratio;
    }
}

TEST(InputRing, PrimesAtTheTargetClampedToTheCapacity) {
    struct Case {
        int32_t requested, capacity, effective;
    };
    for (const Case& c : {Case{1000, 64, 32}, Case{0, 64, 2}, Case{-5, 64, 2}, Case{20, 64, 20}}) {
        SCOPED_TRACE(testing::Message() << "target " << c.requested);
        Ring ring = makeRing(2, c.capacity, c.requested, 1.0);
        RampWriter writer;
        Planes out(2, 1);
        writer.write(ring.get(), c.effective - 1);
        EXPECT_EQ(readInto(ring.get(), out, 1), 0);
        EXPECT_EQ(kr_input_ring_underruns(ring.get()), 0u) << "silence while unprimed";
        writer.write(ring.get(), 1);
        const int32_t produced = readInto(ring.get(), out, 1);
        EXPECT_TRUE(produced == 1 || kr_input_ring_underruns(ring.get()) == 1)
            << "primed: it reads, or underruns when fewer than 17 frames are there";
    }
}

TEST(InputRing, IgnoresANullRing) {
    Planes planes(1, 4);
    planes[0][0] = 7.0f;
    EXPECT_EQ(kr_input_ring_write(nullptr, planes.pointers(), 4), 0);
    EXPECT_EQ(kr_input_ring_read(nullptr, planes.pointers(), 4), 0);
    EXPECT_EQ(planes[0][0], 7.0f);
    EXPECT_EQ(kr_input_ring_dropped(nullptr), 0u);
    EXPECT_EQ(kr_input_ring_underruns(nullptr), 0u);
    kr_input_ring_destroy(nullptr);
}

TEST(InputRing, KeepsTheLastStatus) {
    Ring ring = makeRing(1, 64, 8, 1.0);
    EXPECT_EQ(kr_input_ring_status(ring.get()), 0);
    kr_input_ring_set_status(ring.get(), -10874);
    EXPECT_EQ(kr_input_ring_status(ring.get()), -10874);
}

TEST(InputRing, PassesAConstantAtUnityGainAtEveryRatio) {
    for (double ratio : {0.25, 0.91875, 1.0, 1.37, 2.0, 7.5}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        Ring ring = makeRing(2, 8192, 1024, ratio);
        Planes in(2, 4096);
        std::fill(in[0].begin(), in[0].end(), 0.5f);
        std::fill(in[1].begin(), in[1].end(), -0.25f);
        ASSERT_EQ(kr_input_ring_write(ring.get(), in.pointers(), 4096), 4096);
        Planes out(2, 256);
        const int32_t produced = readInto(ring.get(), out, 256);
        ASSERT_GT(produced, 100);
        // Past the first 16 input frames every tap sees the constant.
        for (int32_t k = static_cast<int32_t>(16 / ratio) + 1; k < produced; ++k) {
            ASSERT_NEAR(out[0][k], 0.5f, 1e-5) << "frame " << k;
            ASSERT_NEAR(out[1][k], -0.25f, 1e-5) << "frame " << k;
        }
    }
}

TEST(InputRing, TreatsTapsBeforeTheStreamAsSilenceEvenWhenTheRingIsFull) {
    // The first read's early taps wrap to the end of a full ring, where the
    // newest frames already are; they must not leak into the first output.
    Ring ring = makeRing(1, 64, 32, 1.0);
    Planes in(1, 64);
    std::fill(in[0].begin() + 49, in[0].end(), 1000.0f);
    ASSERT_EQ(kr_input_ring_write(ring.get(), in.pointers(), 64), 64);
    Planes out(1, 1);
    ASSERT_EQ(readInto(ring.get(), out, 1), 1);
    EXPECT_EQ(out[0][0], 0.0f);
}

TEST(InputRing, AtRatioOneReproducesTheInputDelayedByTheFill) {
    // Every read starts with exactly the target buffered, so the servo stays
    // idle and each output frame lands on an input frame. The small capacity
    // wraps the ring many times.
    constexpr int32_t kTarget = 256, kBlock = 64;
    Ring ring = makeRing(2, 512, kTarget, 1.0);
    RampWriter writer;
    Planes out(2, kBlock);
    writer.write(ring.get(), kTarget);
    uint64_t outputFrame = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        const uint64_t writtenBeforeRead = writer.written();
        ASSERT_EQ(readInto(ring.get(), out, kBlock), kBlock);
        EXPECT_EQ(writtenBeforeRead - outputFrame, static_cast<uint64_t>(kTarget));
        for (int32_t k = 0; k < kBlock; ++k, ++outputFrame) {
            if (outputFrame < 15) continue; // taps before the stream start are silence
            ASSERT_NEAR(out[0][k], static_cast<float>(outputFrame), 1e-2) << outputFrame;
            ASSERT_NEAR(out[1][k], -static_cast<float>(outputFrame), 1e-2) << outputFrame;
        }
        ASSERT_EQ(writer.write(ring.get(), kBlock), kBlock);
    }
    EXPECT_EQ(kr_input_ring_underruns(ring.get()), 0u);
    EXPECT_EQ(kr_input_ring_dropped(ring.get()), 0u);
}

TEST(InputRing, SkipsToTheTargetWhenMoreThanFourTimesItIsBuffered) {
    struct Case {
        int32_t buffered;
        float twentiethOutput;
    };
    for (const Case& c : {Case{256, 20.0f}, Case{300, 300.0f - 64 + 20}}) {
        SCOPED_TRACE(testing::Message() << c.buffered << " frames buffered");
        Ring ring = makeRing(1, 4096, 64, 1.0);
        RampWriter writer;
        writer.write(ring.get(), c.buffered);
        Planes out(1, 21);
        ASSERT_EQ(readInto(ring.get(), out, 21), 21);
        EXPECT_NEAR(out[0][20], c.twentiethOutput, 1e-2);
    }
}

TEST(InputRing, DropsABlockThatDoesNotFitWhole) {
    Ring ring = makeRing(2, 64, 32, 1.0);
    RampWriter writer;
    EXPECT_EQ(writer.write(ring.get(), 50), 50);
    EXPECT_EQ(writer.write(ring.get(), 20), 0);
    EXPECT_EQ(kr_input_ring_dropped(ring.get()), 20u);
    EXPECT_EQ(writer.write(ring.get(), 14), 14) << "exactly the room left";
    EXPECT_EQ(writer.write(ring.get(), 1), 0);
    EXPECT_EQ(writer.write(ring.get(), 0), 0);
    EXPECT_EQ(kr_input_ring_dropped(ring.get()), 21u);

    // The dropped block left no trace: the ring holds frames 0..63 in order.
    Planes out(2, 40);
    ASSERT_GT(readInto(ring.get(), out, 40), 30);
    for (int k = 15; k < 30; ++k)
        ASSERT_NEAR(out[0][k], static_cast<float>(k), 0.05) << k;
}

TEST(InputRing, UnderrunsBelowSeventeenFramesAndPrimesAgainAtTheTarget) {
    Ring ring = makeRing(1, 256, 32, 1.0);
    RampWriter writer;
    Planes out(1, 64);
    writer.write(ring.get(), 40);
    const int32_t produced = readInto(ring.get(), out, 64);
    EXPECT_EQ(produced, 40 - 16) << "the kernel keeps 16 frames ahead of the read position";
    EXPECT_EQ(kr_input_ring_underruns(ring.get()), 1u);
    for (int32_t k = produced; k < 64; ++k)
        ASSERT_EQ(out[0][k], 0.0f);

    writer.write(ring.get(), 15); // 31 buffered: below the target again
    std::fill(out[0].begin(), out[0].end(), 9.0f);
    EXPECT_EQ(readInto(ring.get(), out, 64), 0);
    EXPECT_EQ(out[0][63], 0.0f);
    EXPECT_EQ(kr_input_ring_underruns(ring.get()), 1u) << "waiting to prime is no underrun";

    writer.write(ring.get(), 1);
    EXPECT_EQ(readInto(ring.get(), out, 1), 1);
    EXPECT_NEAR(out[0][0], static_cast<float>(produced), 0.05) << "continues where it stopped";

    Ring small = makeRing(1, 256, 16, 1.0);
    RampWriter smallWriter;
    smallWriter.write(small.get(), 16);
    EXPECT_EQ(readInto(small.get(), out, 8), 0) << "primed, but 16 frames are too few";
    EXPECT_EQ(kr_input_ring_underruns(small.get()), 1u);
    smallWriter.write(small.get(), 1);
    EXPECT_EQ(readInto(small.get(), out, 1), 1);
}

// Writes a slow circle: frame n carries the sine and cosine of 2 pi n / kPeriod,
// so that an output frame tells the stream position it was read at to a tiny
// fraction of a frame however long the run (a ramp loses resolution in float).
class CircleWriter {
public:
    static constexpr double kPeriod = 8192.0;

    explicit CircleWriter(size_t maxFrames = 8192) : block_(2, maxFrames) {}
    int32_t write(kr_input_ring* ring, int32_t frames) {
        for (int32_t k = 0; k < frames; ++k) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(next_ + k) / kPeriod;
            block_[0][k] = static_cast<float>(std::sin(angle));
            block_[1][k] = static_cast<float>(std::cos(angle));
        }
        const int32_t written = kr_input_ring_write(ring, block_.pointers(), frames);
        next_ += written;
        return written;
    }
    uint64_t written() const { return next_; }

    // Follows the position forward from `previous` (less than half a turn away).
    static double positionAfter(double previous, float sine, float cosine) {
        const double turn = std::atan2(sine, cosine) / (2.0 * std::numbers::pi) * kPeriod;
        return previous + std::remainder(turn - previous, kPeriod);
    }

private:
    Planes block_;
    uint64_t next_ = 0;
};

TEST(InputRing, HoldsTheFillNearTheTargetAcrossALongRunOfDriftingClocks) {
    // A 44.1 kHz device feeding a 48 kHz engine, both with 256-frame buffers,
    // for a simulated minute; the device clock may run a little fast or slow.
    constexpr int32_t kBuffer = 256, kTarget = 512;
    constexpr double kRatio = 44100.0 / 48000.0;
    for (double clockError : {0.0, 200e-6, -200e-6}) {
        SCOPED_TRACE(testing::Message() << "device clock off by " << clockError * 1e6 << " ppm");
        Ring ring = makeRing(2, 65536, kTarget, kRatio);
        CircleWriter writer;
        Planes out(2, kBuffer);
        const double devicePeriod = kBuffer / (44100.0 * (1.0 + clockError));
        const double enginePeriod = kBuffer / 48000.0;
        double deviceTime = 0.0, engineTime = 0.0;
        std::optional<double> position; // of the last output frame, once primed
        double fewest = kTarget, most = kTarget;
        while (engineTime < 60.0) {
            if (deviceTime <= engineTime) {
                ASSERT_EQ(writer.write(ring.get(), kBuffer), kBuffer);
                deviceTime += devicePeriod;
                continue;
            }
            const double buffered = static_cast<double>(writer.written()) - position.value_or(0);
            const int32_t produced = readInto(ring.get(), out, kBuffer);
            engineTime += enginePeriod;
            if (!position && produced == 0) continue;
            ASSERT_EQ(produced, kBuffer) << "at " << engineTime << " s";
            if (!position) {
                // The first buffer holds the stream's start, faded by the taps
                // before it; its last frame is well past that.
                const int32_t last = kBuffer - 1;
                position = CircleWriter::positionAfter(kRatio * last, out[0][last], out[1][last]);
                continue;
            }
            fewest = std::min(fewest, buffered);
            most = std::max(most, buffered);
            // Continuous across the buffer boundary and through the buffer,
            // within the servo's half-percent reach.
            const int32_t last = kBuffer - 1;
            const double first = CircleWriter::positionAfter(*position, out[0][0], out[1][0]);
            const double end =
                CircleWriter::positionAfter(first + kRatio * last, out[0][last], out[1][last]);
            ASSERT_NEAR(first - *position, kRatio, 0.01) << "at " << engineTime << " s";
            ASSERT_NEAR(end - first, kRatio * last, kRatio * last * 0.005) << "at " << engineTime;
            position = end;
        }
        EXPECT_EQ(kr_input_ring_underruns(ring.get()), 0u);
        EXPECT_EQ(kr_input_ring_dropped(ring.get()), 0u);
        // The device's blocks swing the fill by a buffer; the servo keeps the
        // rest within a quarter of the target.
        EXPECT_GT(fewest, kTarget - kBuffer - kTarget / 4);
        EXPECT_LT(most, kTarget + kBuffer + kTarget / 4);
    }
}

TEST(InputRing, ADeviceThreadAndARenderThreadShareTheRingSafely) {
    // A small ring that wraps constantly and fills up: the writer retries
    // blocks that do not fit, the reader underruns and skips ahead at times.
    // Whatever the timing, the reader must only see frames the writer finished
    // and had not yet replaced: positions never go backwards.
    constexpr uint64_t kTotal = 100000;
    Ring ring = makeRing(2, 256, 32, 1.0);
    std::atomic<bool> done{false};
    std::thread device([&] {
        RampWriter writer;
        for (int32_t block = 1; writer.written() < kTotal; block = block % 61 + 1) {
            while (writer.write(ring.get(), block) == 0)
                std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });

    Planes out(2, 48);
    float last = 0.0f;
    int idleReads = 0;
    while (idleReads < 3) {
        const bool finished = done.load(std::memory_order_acquire);
        const int32_t produced = readInto(ring.get(), out, 48);
        for (int32_t k = 0; k < produced; ++k) {
            const float position = out[0][k];
            ASSERT_NEAR(out[1][k], -position, 1e-3);
            if (position > 20.0f) {
                ASSERT_GT(position, last - 0.05f) << "went back from " << last;
            }
            last = std::max(last, position);
        }
        idleReads = finished && produced == 0 ? idleReads + 1 : 0;
    }
    device.join();
    EXPECT_GT(last, static_cast<float>(kTotal - 256));
}

} // namespace
} // namespace kr
