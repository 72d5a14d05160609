/*
 * Feeds a VXStreamTimeline with packets and clock pongs and checks what its reader makes of them.
 * Packets are placed by sample index in a ring, pongs tie the sender's clock to local time, and
 * read() or pull() turns a local time into a position in the ring. The small tests build packets
 * by hand; Stream adds a sender whose clock equals ours, and Puller asks for block after block as
 * an audio device would. Simulation at the end combines a fast sender clock, network jitter and
 * pongs over one minute.
 */
#include "KorvalinStream/VXStreamTimeline.h"

#include "KorvalinStream/VXSincTable.h"
#include "KorvalinStream/VXStreamCodec.h"
#include "support/AllocationCounter.h"
#include "support/SeededRandom.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <vector>

namespace kr {
namespace {

using Latency = VXStreamTimeline::LiveLatency;
using Read = VXStreamTimeline::Read;
using Bytes = std::vector<uint8_t>;
constexpr auto hermite = VXStreamInterpolation::hermite;
constexpr auto sinc = VXStreamInterpolation::sinc;
// Times are whole nanoseconds throughout; these two make them readable.
constexpr int64_t ms = 1'000'000;
constexpr int64_t second = 1'000'000'000;

struct Packet {
    VXStreamAudioHeader header;
    Bytes payload;
};

// A pcm16 packet whose frame i carries value(index + i) on the left and half of
// it on the right (or one channel for mono).
template <class Value>
Packet packet(uint64_t index, uint32_t frames, uint64_t timeNs, Value value, uint8_t channels = 2,
              uint16_t flags = 0) {
    // A header with codec 1, the 16-bit format. The payload stays empty until the loop below fills
    // it.
    Packet p{{.codec = 1,
              .channels = channels,
              .flags = flags,
              .frames = frames,
              .sampleIndex = index,
              .timeNs = timeNs},
             {}};
    // A silent packet announces its frames in the header and carries no samples.
    if (p.header.isSilent()) return p;
    for (uint32_t i = 0; i < frames; ++i) {
        const float v = value(index + i);
        for (uint8_t c = 0; c < channels; ++c) {
            // The right channel is half the left, so a test can notice swapped or mixed channels.
            const int16_t pcm = VXStreamCodec::floatToPCM16(c == 0 ? v : v / 2);
            // Low byte first, left before right: 0.5 comes out near 0x4000, stored as 0x00 0x40.
            p.payload.push_back(static_cast<uint8_t>(pcm & 0xFF));
            p.payload.push_back(static_cast<uint8_t>((pcm >> 8) & 0xFF));
        }
    }
    return p;
}

Packet constant(uint64_t index, uint32_t frames, float value, uint16_t flags = 0,
                uint8_t channels = 2) {
    // The stamp is 10 s whatever the index, and ingest() uses the same time for the arrival by
    // default. Tests built on this look at placement and levels, where the clock plays no part.
    return packet(
        index, frames, 10 * second, [=](uint64_t) { return value; }, channels, flags);
}

void ingest(VXStreamTimeline& timeline, const Packet& p, uint64_t arrival = 10 * second) {
    timeline.ingestAudio(p.header, p.payload, arrival);
}

TEST(VXStreamTimeline, CapacityIsAPowerOfTwoWithinItsBounds) {
    struct Case {
        double seconds;
        int64_t capacity;
    };
    // At 48 kHz, 4 s are 192,000 frames and the next power of two is 262,144; 1.5 s are 72,000
    // frames and give 131,072. Zero, negative, NaN and infinite lengths end at the lower bound of
    // 65,536, while the huge but finite 1e12 ends at the upper bound of 2^24.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& c :
         {Case{4.0, 262'144}, Case{1.0, 65'536}, Case{0, 65'536}, Case{1.5, 131'072},
          Case{nan, 65'536}, Case{-1, 65'536}, Case{1e12, 1 << 24},
          Case{std::numeric_limits<double>::infinity(), 65'536}}) {
        SCOPED_TRACE(c.seconds);
        VXStreamTimeline timeline(c.seconds);
        EXPECT_EQ(timeline.capacity(), c.capacity);
        EXPECT_EQ(timeline.stats().liveDelayMs, 40);
        EXPECT_EQ(timeline.writePosition(), 0);
    }
}

TEST(VXStreamTimeline, PacketsArePlacedByTheirSampleIndex) {
    // w is one past the newest frame. A gap counts once in gaps, and by its length in gapFrames.
    struct Expect {
        int64_t w;
        int64_t gaps;
        int64_t gapFrames;
        int64_t packets;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        Expect expected;
        int64_t validFrom;
    };
    // A jump inside the ring leaves the old audio valid, with a gap of 1440 - 480 = 960 frames.
    // One beyond the 65,536 frames of a 1 s ring moves validFrom to the new packet. A restart at 0
    // pulls w back and counts as a gap without frames. Duplicates and overlaps count as packets
    // but not as gaps: 380 + 480 puts w at 860.
    const uint16_t silent = VXStreamAudioHeader::silent;
    const uint16_t discontinuity = VXStreamAudioHeader::discontinuity;
    // An index or a time this large is refused outright, as are an unknown codec and a payload too
    // short for its frame count. A refused packet changes neither w nor the packet count.
    const uint64_t big = uint64_t{1} << 62;
    // clang-format off
    const std::vector<Case> cases{
        {"the first packet",     {constant(1000, 480, 0.5f)},                                  {1480, 0, 0, 1}, 1000},
        {"continuous",           {constant(1000, 480, 0.5f), constant(1480, 480, 0.5f)},       {1960, 0, 0, 2}, 1000},
        {"960 frames past w",    {constant(0, 480, 0.5f), constant(1440, 480, 0.5f)},          {1920, 1, 960, 2}, 0},
        {"restart at 0",         {constant(1'000'000, 480, 0.5f), constant(0, 480, 0.5f)},     {480, 1, 0, 2}, 0},
        {"a jump beyond the ring", {constant(0, 480, 0.5f), constant(300'000, 480, 0.5f)},     {300'480, 1, 299'520, 2}, 300'000},
        {"a duplicate",          {constant(0, 480, 0.5f), constant(0, 480, 0.9f)},             {480, 0, 0, 2}, 0},
        {"an overlap of 100",    {constant(0, 480, 0.5f), constant(380, 480, 0.9f)},           {860, 0, 0, 2}, 0},
        {"a silent packet",      {constant(0, 480, 0.5f), constant(480, 480, 0, silent)},      {960, 0, 0, 2}, 0},
        {"a discontinuity at w", {constant(0, 480, 0.5f), constant(480, 480, 0.5f, discontinuity)}, {960, 0, 0, 2}, 0},
        {"codec 2 with samples", {[] { auto p = constant(0, 480, 0.5f); p.header.codec = 2; return p; }()}, {0, 0, 0, 0}, 0},
        {"index 2^62",           {constant(big, 480, 0.5f)},                                   {0, 0, 0, 0}, 0},
        {"time 2^62",            {[&] { auto p = constant(0, 480, 0.5f); p.header.timeNs = big; return p; }()}, {0, 0, 0, 0}, 0},
        {"samples missing",      {[] { auto p = constant(0, 480, 0.5f); p.payload.resize(100); return p; }()}, {0, 0, 0, 0}, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VXStreamTimeline timeline(1.0);
        int64_t validFrom = -1;
        // The tap sees each model as it is published, and the last one holds the final start of
        // the valid range. That value is compared only if a packet was accepted.
        timeline.publishTap = [&](const VXStreamTimeline::Model& m) { validFrom = m.validFrom; };
        for (const auto& p : c.packets)
            ingest(timeline, p);
        const auto stats = timeline.stats();
        EXPECT_EQ(timeline.writePosition(), c.expected.w);
        EXPECT_EQ(stats.gaps, c.expected.gaps);
        EXPECT_EQ(stats.gapFrames, c.expected.gapFrames);
        EXPECT_EQ(stats.packets, c.expected.packets);
        if (c.expected.packets > 0) {
            EXPECT_EQ(validFrom, c.validFrom);
        }
    }
}

// The stream with a model that maps local time t (ns) to sender index t x 48 / 10^6:
// a sender clock equal to ours, exact pongs, nominal rate.
class Stream {
public:
    explicit Stream(double ringSeconds = 4.0) : timeline(ringSeconds) {
        timeline.resetConnection();
    }

    void pong(int64_t t) {
        // The reply is stamped 0.25 ms after the request on both of its times and arrives at 0.5
        // ms. It sits in the middle of the round trip, so the clock offset works out as (250,000 -
        // 250,000) / 2 = 0.
        timeline.ingestPong(static_cast<uint64_t>(t), static_cast<uint64_t>(t + 250'000),
                            static_cast<uint64_t>(t + 250'000), static_cast<uint64_t>(t + 500'000));
    }
    // Packets of 480 frames from index `from` up to `to`, with value(index), each
    // stamped at its own time and arriving `latency` after its end.
    template <class Value>
    void packets(int64_t from, int64_t to, Value value, int64_t latency = 0) {
        // Goes in whole packets, so `to` should lie a multiple of 480 after `from`; otherwise the
        // last packet runs past it.
        for (int64_t i = from; i < to; i += 480) {
            const auto p =
                packet(static_cast<uint64_t>(i), 480, static_cast<uint64_t>(timeOf(i)), value);
            // A packet can leave the sender once its last frame exists, so arrival is counted from
            // its end. `latency` is then the age the timeline measures.
            ingest(timeline, p, static_cast<uint64_t>(timeOf(i + 480) + latency));
        }
    }
    // 480 frames are exactly 10,000,000 ns; other counts may round down. The product fits in 64
    // bits up to about 9.2 x 10^9 frames.
    static int64_t timeOf(int64_t index) { return index * second / 48'000; }

    VXStreamTimeline timeline;
    std::vector<float> left = std::vector<float>(256);
    std::vector<float> right = std::vector<float>(256);
};

float ramp(uint64_t index) {
    // Climbs from 0 to just under 0.5 and starts again after 1,000 frames, so a sample shows its
    // index modulo 1,000.
    return static_cast<float>(index % 1000) / 2000.0f;
}

TEST(VXStreamTimeline, SamplesLevelsAndChannels) {
    VXStreamTimeline timeline(1.0);
    ingest(timeline, constant(0, 480, 0.5f));
    auto decoded = [](float v) {
        return VXStreamCodec::pcm16ToFloat(VXStreamCodec::floatToPCM16(v));
    };
    // takeLevel() hands out the peaks since the last call and clears them, which is why the second
    // call gives zeros.
    EXPECT_EQ(timeline.takeLevel(), std::pair(decoded(0.5f), decoded(0.25f)));
    EXPECT_EQ(timeline.takeLevel(), std::pair(0.0f, 0.0f));
    ingest(timeline, constant(480, 480, 0, VXStreamAudioHeader::silent));
    EXPECT_EQ(timeline.takeLevel(), std::pair(0.0f, 0.0f)) << "silence leaves the peaks alone";
    ingest(timeline, constant(960, 480, -0.75f, 0, 1));
    const auto [l, r] = timeline.takeLevel();
    EXPECT_EQ(l, r) << "mono reaches both channels";
    // The samples were negative: the level is a magnitude.
    EXPECT_NEAR(l, 0.75f, 1e-4);
}

TEST(VXStreamTimeline, ReadRendersTheStreamAtAGivenTime) {
    Stream stream;
    // Filled with ones, so that a reader which left the buffers untouched would not pass for
    // silence.
    std::vector<float> left(256, 1), right(256, 1);
    // Before any pong: silence, late.
    stream.packets(0, 48'000, ramp);
    EXPECT_EQ(stream.timeline.read(left.data(), right.data(), 256, 48000, 0, hermite),
              (Read{0, 256, true}));
    EXPECT_EQ(left[0], 0);
    EXPECT_FALSE(stream.timeline.covers(0));

    stream.pong(100 * ms);
    // A single pong is enough to read by, though not yet to call the clock locked.
    EXPECT_TRUE(stream.timeline.stats().clockLocked == false);
    // At 0.5 s: index 24,000, read exactly, both kernels.
    for (auto interpolation : {hermite, sinc}) {
        const auto result = stream.timeline.read(left.data(), right.data(), 256, 48000,
                                                 static_cast<uint64_t>(500 * ms), interpolation);
        EXPECT_EQ(result, (Read{256, 0, false}));
        // The read starts at frame 24,000 and steps by whole frames, so sample 10 is frame 24,010,
        // whose ramp value is 10 / 2000 = 0.005.
        EXPECT_NEAR(left[10],
                    VXStreamCodec::pcm16ToFloat(VXStreamCodec::floatToPCM16(ramp(24'010))), 1e-3);
        EXPECT_NEAR(right[10], left[10] / 2, 1e-3);
    }
    EXPECT_EQ(stream.timeline.senderIndex(static_cast<uint64_t>(500 * ms)), 24'000);
    EXPECT_TRUE(stream.timeline.covers(static_cast<uint64_t>(500 * ms)));
    // 1,000 ms is frame 48,000, one past the newest frame, 47,999.
    EXPECT_FALSE(stream.timeline.covers(static_cast<uint64_t>(1000 * ms)));

    // 10 ms past the newest frame: late, the missing frames counted.
    const auto late = stream.timeline.read(left.data(), right.data(), 256, 48000,
                                           static_cast<uint64_t>(1010 * ms), hermite);
    EXPECT_EQ(late, (Read{0, 256, true}));
    // The read before the first pong was reported late as well, but without a clock it did not go
    // into this count.
    EXPECT_EQ(stream.timeline.stats().lateFrames, 256);
    // Paused: silence that is not late, and nothing counted.
    stream.timeline.setPaused(true);
    EXPECT_EQ(stream.timeline.read(left.data(), right.data(), 256, 48000,
                                   static_cast<uint64_t>(1010 * ms), hermite),
              (Read{0, 256, false}));
    EXPECT_EQ(stream.timeline.stats().lateFrames, 256);
    // While paused no audio is expected, so even a time far beyond the newest frame counts as
    // covered.
    EXPECT_TRUE(stream.timeline.covers(static_cast<uint64_t>(5000 * ms)));
}

TEST(VXStreamTimeline, AbsurdPositionsAndRatesGiveSilence) {
    Stream stream;
    stream.packets(0, 48'000, ramp);
    stream.pong(100 * ms);
    auto& t = stream.timeline;
    float* l = stream.left.data();
    float* r = stream.right.data();
    EXPECT_EQ(t.read(l, r, 256, 999, 500 * ms, hermite), (Read{0, 256, true}));
    EXPECT_EQ(t.read(l, r, 256, std::numeric_limits<double>::quiet_NaN(), 500 * ms, sinc),
              (Read{0, 256, true}));
    // Asking for no frames gives none, yet the read is still reported as late.
    EXPECT_EQ(t.read(l, r, 0, 48000, 500 * ms, hermite), (Read{0, 0, true}));

    EXPECT_EQ(t.pull(l, r, 256, 500, Latency::fixed(80), 500 * ms, hermite), (Read{0, 256, true}));
    // A latency of 1e30 ms puts the position far outside anything a 64-bit index can hold. The
    // reader must answer with silence before such a value becomes an index.
    EXPECT_EQ(t.pull(l, r, 256, 48000, Latency::fixed(1e30), 500 * ms, hermite).fromStream, 0);
    EXPECT_EQ(t.pull(l, r, 256, 48000, Latency::fixed(-1e30), 500 * ms, sinc).fromStream, 0);

    // A peer whose indices lie beyond 10^17 frames.
    Stream far;
    // The index 2^61 is below the refused 2^62, so these packets are accepted. i only touches low
    // bits, so the "or" works as an addition.
    for (uint64_t i = 0; i < 48'000; i += 480)
        ingest(far.timeline, packet(uint64_t{1} << 61 | i, 480, Stream::timeOf(int64_t(i)), ramp),
               Stream::timeOf(int64_t(i) + 480));
    far.pong(100 * ms);
    // The clock mapping still gives a position, but at 2^61 neighbouring doubles lie 512 frames
    // apart and single frames cannot be told from one another. Reading must yield silence.
    EXPECT_TRUE(far.timeline.senderIndex(500 * ms).has_value());
    for (auto interpolation : {hermite, sinc}) {
        EXPECT_EQ(far.timeline.read(l, r, 256, 48000, 500 * ms, interpolation).fromStream, 0);
        EXPECT_EQ(far.timeline.pull(l, r, 256, 48000, Latency::fixed(80), 500 * ms, interpolation)
                      .fromStream,
                  0);
    }
    EXPECT_FALSE(far.timeline.covers(500 * ms));
}

// Local time of the pulls, in ns, for `frames` at `rate`.
struct Puller {
    Stream& stream;
    double rate = 48000;
    double now = 10.0 * second;

    Read pull(Latency latency, int64_t frames = 256) {
        const auto result =
            stream.timeline.pull(stream.left.data(), stream.right.data(), frames, rate, latency,
                                 static_cast<uint64_t>(now), hermite);
        // Time moves on by the length of the block at the device's rate, so the pulls follow one
        // another without a gap: 256 frames at 48 kHz are 5.33 ms.
        now += static_cast<double>(frames) / rate * 1e9;
        return result;
    }
    // The delay the last pull applied, in ms.
    double delayMs() const {
        // Steps back to the time of the last pull, which must have had 256 frames. The distance
        // between the live index at that time and the first position read, divided by 48 frames
        // per ms, is the delay.
        const double pulledAt = now - 256 / rate * 1e9;
        const auto index = stream.timeline.senderIndex(static_cast<uint64_t>(pulledAt));
        return (*index - stream.timeline.lastPullX0()) / 48.0;
    }
};

TEST(VXStreamTimeline, FixedLatencyJumpsUpAndServoesDown) {
    Stream stream;
    stream.packets(0, 48'000 * 40, ramp);
    stream.pong(5 * second);
    Puller puller{stream};
    puller.pull(Latency::fixed(50));
    // The first pull has no cursor to continue from, so it sets one, and that counts as a resync.
    EXPECT_EQ(stream.timeline.stats().pullResyncs, 1);
    // At 10 s the sender is at frame 480,000, and 50 ms are 2,400 frames, so reading starts at
    // 477,600.
    EXPECT_DOUBLE_EQ(stream.timeline.lastPullX0(), 10.0 * 48'000 - 50 * 48);
    for (int i = 0; i < 100; ++i)
        puller.pull(Latency::fixed(50));
    EXPECT_NEAR(puller.delayMs(), 50, 1e-6);

    // More delay is needed at once or audio would run short, so the cursor jumps back by 10 ms and
    // the resyncs go to 2.
    puller.pull(Latency::fixed(60));
    EXPECT_EQ(stream.timeline.stats().pullResyncs, 2);
    EXPECT_NEAR(puller.delayMs(), 60, 1e-6);

    puller.pull(Latency::fixed(50));
    EXPECT_NEAR(puller.delayMs(), 60, 0.01) << "no jump downwards";
    // Less delay is not urgent. The cursor gains the 10 ms over some 14 s by reading slightly
    // faster, and the unchanged resync count shows that it did not jump.
    while (puller.now < 25.0 * second)
        puller.pull(Latency::fixed(50));
    EXPECT_NEAR(puller.delayMs(), 50, 0.1);
    EXPECT_EQ(stream.timeline.stats().pullResyncs, 2);
    EXPECT_EQ(stream.timeline.stats().lateFrames, 0);
}

TEST(VXStreamTimeline, TheReaderAllocatesNothing) {
    Stream stream;
    stream.packets(0, 48'000 * 2, ramp);
    stream.pong(100 * ms);
    Puller puller{stream};
    puller.now = 1.0 * second;
    const auto& table = VXSincTable::recorder(); // built before counting
    (void)table;
    // Covers the reading side alone; ingesting happened before. The reader is meant for an audio
    // thread, where an allocation could block. At 44.1 kHz the positions fall between frames, so
    // both kernels have to interpolate.
    test::AllocationCounter allocations;
    for (auto interpolation : {hermite, sinc}) {
        stream.timeline.pull(stream.left.data(), stream.right.data(), 256, 44'100,
                             Latency::adaptive(), static_cast<uint64_t>(puller.now), interpolation);
        stream.timeline.read(stream.left.data(), stream.right.data(), 256, 44'100,
                             static_cast<uint64_t>(puller.now), interpolation);
    }
    EXPECT_TRUE(stream.timeline.covers(static_cast<uint64_t>(puller.now)));
    stream.timeline.takeLevel();
    stream.timeline.stats();
    EXPECT_EQ(allocations.count(), 0);
}

TEST(VXStreamTimeline, AdaptiveLatencyJumpsOnceThenGrowsSlowlyAndHolds) {
    Stream stream;
    stream.pong(0);
    Puller puller{stream};
    auto deliverUntil = [&](double t, int64_t latency, int64_t& next) {
        // Hands over the packets that have arrived by time t and leaves the rest for later. `next`
        // lives outside, so delivery continues at the same frame when the latency changes.
        while (Stream::timeOf(next + 480) + latency <= t) {
            stream.packets(next, next + 480, ramp, latency);
            next += 480;
        }
    };
    int64_t next = 0;
    auto run = [&](double until, int64_t latency) {
        while (puller.now < until) {
            // Delivers before pulling, so a pull can use whatever has arrived by its own time.
            deliverUntil(puller.now, latency, next);
            puller.pull(Latency::adaptive());
        }
    };
    run(10.5 * second, 5 * ms); // ages of 5 ms: the delay stays 40 ms
    EXPECT_NEAR(puller.delayMs(), 40, 1e-6);
    EXPECT_EQ(stream.timeline.stats().liveDelayMs, 40);

    // Ages of 40 ms ask for twice that as delay. The second resync is the jump from 40 to 80 ms;
    // the first set the cursor at the start.
    run(11.0 * second, 40 * ms); // ages of 40 ms: 80 ms recommended, little audio ahead
    EXPECT_EQ(stream.timeline.stats().liveDelayMs, 80);
    EXPECT_NEAR(puller.delayMs(), 80, 0.1);
    EXPECT_EQ(stream.timeline.stats().pullResyncs, 2);

    // Within 1.5 s of that jump the audio comes later still and more is asked
    // for: no second jump; the cursor holds where audio is missing, so the
    // missing time becomes delay instead of a skip.
    run(12.0 * second, 100 * ms);
    EXPECT_GE(stream.timeline.stats().liveDelayMs, 120);
    EXPECT_EQ(stream.timeline.stats().pullResyncs, 2);
    EXPECT_GT(puller.delayMs(), 100);
    // A packet's first frame is 10 ms older than its end, so with ages of 100 ms it is 110 ms old
    // on arrival. The delay has grown from 80 ms to about that, without reaching the recommended
    // value in one leap.
    EXPECT_LT(puller.delayMs(), 115);
}

TEST(VXStreamTimeline, TheRecommendedDelayFollowsThe95thPercentileOfAges) {
    Stream stream;
    stream.pong(0);
    stream.packets(0, 480 * 32, ramp, 30 * ms); // 32 ages of 30 ms
    EXPECT_DOUBLE_EQ(stream.timeline.stats().liveDelayMs, 60);
    EXPECT_DOUBLE_EQ(stream.timeline.stats().p95LatencyMs, 30);
    EXPECT_NEAR(stream.timeline.stats().latencyMs, 30, 0.01);

    // Once the recent ages are short, 80 us less per 16 packets, down to 40 ms.
    stream.packets(480 * 32, 480 * 288, ramp, 1 * ms);
    const double afterShort = stream.timeline.stats().liveDelayMs;
    // One step of 0.08 ms, although 256 packets make 16 updates. After 240 short ages 16 long ones
    // still fill 6.25 % of the 256 places, more than the upper 5 %, so the percentile stays at 30
    // ms until the last 16 packets push them out.
    EXPECT_NEAR(afterShort, 60 - 0.08, 1e-9); // the long ages have left the 256
    // 4,112 packets make 257 steps, or 20.56 ms, which is more than the 19.92 ms still above the
    // lower bound of 40.
    stream.packets(480 * 288, 480 * 4400, ramp, 1 * ms);
    EXPECT_EQ(stream.timeline.stats().liveDelayMs, 40);

    // 32 long ages are 12.5 % of the window and decide the percentile. The delay rises at once,
    // but stops at the upper bound of 400 ms.
    stream.packets(480 * 4400, 480 * 4432, ramp, 900 * ms);
    EXPECT_EQ(stream.timeline.stats().liveDelayMs, 400);
}

// 60 s of a sender whose audio clock runs 500 ppm fast, through a jittery
// network, played at a fixed 80 ms.
struct Simulation {
    double outputRate;
    std::vector<float> output;
    double maxError = 0;
    // -1 means that the count has not been taken yet.
    int64_t lateAfterOneSecond = -1;
    bool lockedEarly = false;
    VXStreamTimeline timeline{4.0};

    explicit Simulation(double outputRate) : outputRate(outputRate) {}

    // Takes a fractional index, so it can also give the ideal value between two frames. The tone
    // is 1 kHz by the sender's frame count.
    static float tone(double index) {
        return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * index / 48'000));
    }

    void run() {
        // 48,024 frames per second of our time, so a packet lasts about 9.995 ms instead of 10.
        constexpr double senderRate = 48'000 * 1.0005; // frames per second of stream time
        constexpr int64_t offset = 3 * second;         // sender stream clock minus ours
        const int64_t start = 10 * second;
        test::SeededRandom random(42);
        timeline.resetConnection();

        int64_t packetIndex = 0;
        double lastArrival = 0;
        int64_t nextPong = start;
        int pongs = 0;
        std::vector<float> left(256), right(256);
        double now = start;
        while (now < start + 60.0 * second) {
            // Packets and pongs due by now, in order.
            for (;;) {
                // Stamped by the sender's clock, which is 3 s ahead of ours and shows when the
                // packet's first frame was made.
                const double senderTime = static_cast<double>(start + offset) +
                                          static_cast<double>(packetIndex) / senderRate * 1e9;
                const double ready = senderTime - offset + 480 / senderRate * 1e9;
                // Up to 20 ms of jitter, but never earlier than the packet before, so the order is
                // kept. The delay of a packet still waiting is drawn anew at the next check.
                const double arrival = std::max(lastArrival, ready + random.uniform(0, 20 * ms));
                if (arrival > now) break;
                lastArrival = arrival;
                const auto p = packet(static_cast<uint64_t>(packetIndex), 480,
                                      static_cast<uint64_t>(senderTime),
                                      [](uint64_t i) { return tone(static_cast<double>(i)); });
                timeline.ingestAudio(p.header, p.payload, static_cast<uint64_t>(arrival));
                packetIndex += 480;
            }
            while (nextPong <= now) {
                const double rtt = random.uniform(200'000, 1'500'000);
                // The request reaches the sender halfway through the round trip, and the reply
                // leaves 20 us later. With both ways equally long, the offset comes out as 3 s
                // whatever the round trip is.
                const int64_t t2 = nextPong + static_cast<int64_t>(rtt / 2) + offset;
                timeline.ingestPong(static_cast<uint64_t>(nextPong), static_cast<uint64_t>(t2),
                                    static_cast<uint64_t>(t2 + 20'000),
                                    static_cast<uint64_t>(nextPong + rtt + 20'000));
                // Eight pongs arrive in the first 70 ms, then one every 250 ms. The lock checked
                // between 100 and 110 ms therefore rests on those eight.
                nextPong += ++pongs < 8 ? 10 * ms : 250 * ms;
            }
            if (now >= start + 100 * ms && now < start + 110 * ms)
                lockedEarly = timeline.stats().clockLocked;
            // Taken once, after a second of playing. Comparing it with the final count shows
            // whether any frame came late after the start.
            if (lateAfterOneSecond < 0 && now >= start + second)
                lateAfterOneSecond = timeline.stats().lateFrames;

            timeline.pull(left.data(), right.data(), 256, outputRate, Latency::fixed(80),
                          static_cast<uint64_t>(now), hermite);
            for (int k = 0; k < 256; ++k) {
                // The tone at the position the timeline says it read. The difference is the error
                // of the interpolation alone; a wrong position would show up in the frequency
                // instead.
                const double expected = tone(timeline.lastPullX0() + k * timeline.lastPullStep());
                if (now > start + second)
                    maxError = std::max(maxError, std::fabs(left[k] - expected));
                output.push_back(left[k]);
            }
            now += 256 / outputRate * 1e9;
        }
    }

    // Cycles per second between the first and last rising zero crossing of a
    // window, with the crossings interpolated between samples.
    double frequency(double fromSecond, double seconds) const {
        const auto first = static_cast<size_t>(fromSecond * outputRate);
        const auto last = static_cast<size_t>((fromSecond + seconds) * outputRate);
        double firstCrossing = -1, lastCrossing = -1;
        int crossings = 0;
        for (size_t i = first + 1; i < last; ++i) {
            if (output[i - 1] < 0 && output[i] >= 0) {
                // Places the crossing on the line between the two samples: -0.1 followed by 0.3
                // gives a quarter of a sample after the first.
                const double at =
                    static_cast<double>(i - 1) + output[i - 1] / (output[i - 1] - output[i]);
                if (firstCrossing < 0) firstCrossing = at;
                lastCrossing = at;
                ++crossings;
            }
        }
        // n crossings enclose n - 1 periods. Dividing by the time between the outer crossings, not
        // by the length of the window, keeps cut-off periods at the edges out of the result.
        return (crossings - 1) / ((lastCrossing - firstCrossing) / outputRate);
    }
};

TEST(VXStreamTimeline, ASimulatedMinuteStaysLockedToTheSendersClock) {
    // At 44.1 kHz the reader converts the rate as well as following the sender's clock.
    for (double rate : {48'000.0, 44'100.0}) {
        SCOPED_TRACE(rate);
        Simulation simulation(rate);
        simulation.run();
        const auto stats = simulation.timeline.stats();
        EXPECT_TRUE(simulation.lockedEarly);
        EXPECT_NEAR(stats.senderRatePPM, 500, 5);
        // Five windows of 10 s from 5 to 55 s. Heard by our clock, the tone is 1000 x 1.0005 =
        // 1000.5 Hz; a reader that ignored the sender's rate would give 1000.
        for (double window = 5; window < 55; window += 10)
            EXPECT_NEAR(simulation.frequency(window, 10), 1000.5, 0.05) << window;
        EXPECT_LT(simulation.maxError, 0.5 * 0.001) << "within -60 dB of the tone";
        EXPECT_EQ(stats.lateFrames, simulation.lateAfterOneSecond);
        // After the first pull set the cursor, the rate estimate alone has to hold the delay: no
        // servo step and no second resync in the whole minute.
        EXPECT_EQ(simulation.timeline.servoSteps(), 0);
        EXPECT_EQ(stats.pullResyncs, 1);
    }
}

} // namespace
} // namespace kr
