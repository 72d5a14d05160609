/*
 * Drives a VXStreamSender with blocks of samples and checks the packets, control frames and
 * statuses that reach fake destinations. A SenderRig ties together a manual queue, a test host
 * clock, the destinations and the sender; its push() hands over a block, moves the host time on
 * and then advances the queue, because the sender handles the audio when that queue runs. A
 * CapturingDestination keeps the encoded frames, and its helpers decode them afterwards. To
 * simulate a change at a destination, a test edits status_ and calls changed() on the link it was
 * given at start. Two tests leave out the manual queue and read the results through the sender's
 * own queue.
 */
#include "KorvalinStream/VXStreamSender.h"

#include "KorvalinStream/VXHostClock.h"
#include "KorvalinStream/VXStreamCodec.h"
#include "Platform/Audio/AudioOutputUnit.h"
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/Eventually.h"
#include "support/ToneMeasure.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <thread>
#include <variant>
#include <vector>

namespace kr {
namespace {

using namespace std::chrono_literals;
using Health = VXStreamDestinationStatus::Health;
using State = VXStreamSender::State;
using Frame = VXStreamLink::Frame;

// Records every call a sender makes.
class CapturingDestination final : public VXStreamDestination {
public:
    explicit CapturingDestination(std::string id = "local") : id_(std::move(id)) {
        // Reads the member, not the parameter, which has already been moved from. The status then
        // carries the same id that id() returns.
        status_.id = id_;
    }

    const std::string& id() const override { return id_; }
    // The link is kept before the error is returned, so a test can still use it after a start that
    // failed.
    std::expected<void, VXStreamError> start(std::shared_ptr<const VXStreamLink> link) override {
        ++starts;
        this->link = std::move(link);
        if (startError) return std::unexpected(*startError);
        return {};
    }
    // An empty optional records a stop without a goodbye frame, which is how destroying a running
    // sender differs from calling stop() on it.
    void stop(const std::optional<Frame>& farewell) override { stops.push_back(farewell); }
    void send(const Frame& frame, bool isAudio) override { sent.push_back({frame, isAudio}); }
    void update(const VXStream::Info& info) override { updates.push_back(info); }
    void restartIfNeeded() override { ++restarts; }
    // Tests write to status_ directly. The sender learns of such an edit when it asks again, for
    // example after changed() on the link.
    VXStreamDestinationStatus status() const override { return status_; }

    struct Sent {
        Frame bytes;
        bool isAudio;
    };
    VXStreamFrame decode(const Sent& sent) const {
        // The parser takes a frame without its first four bytes. A silent audio packet of 36
        // bytes, for instance, reaches it as 32.
        auto parsed = VXStreamCodec::parse(std::span(sent.bytes).subspan(4));
        EXPECT_TRUE(parsed.has_value());
        return *parsed;
    }
    std::vector<VXStreamAudioHeader> audioHeaders() const {
        std::vector<VXStreamAudioHeader> out;
        for (const auto& s : sent) {
            const auto frame = decode(s);
            // The decoded type decides what counts as audio here, not the isAudio flag the sender
            // passed along, so control frames drop out by content.
            if (auto* audio = std::get_if<VXStreamFrame::Audio>(&frame.value))
                out.push_back(audio->header);
        }
        return out;
    }
    // Decoded left-channel samples of every audio packet, silent ones as zeros.
    std::vector<float> leftSamples() const {
        std::vector<float> out;
        for (const auto& s : sent) {
            const auto frame = decode(s);
            const auto* audio = std::get_if<VXStreamFrame::Audio>(&frame.value);
            if (!audio) continue;
            for (uint32_t i = 0; i < audio->header.frames; ++i) {
                // A silent packet has a frame count but no samples, so zeros stand in for them and
                // later samples keep their place in the result.
                if (audio->header.isSilent()) {
                    out.push_back(0);
                    continue;
                }
                // A frame is four bytes: left and then right, 16 bits per channel, low byte first.
                // Bytes 0x00 0x40 at the start of a frame give 0x4000, or 16384, for the left
                // channel.
                const auto* p = audio->payload.data() + 4 * i;
                out.push_back(VXStreamCodec::pcm16ToFloat(static_cast<int16_t>(p[0] | p[1] << 8)));
            }
        }
        return out;
    }
    // Control frames in order, as short words: "hello", "paused", "live".
    std::vector<std::string> controls() const {
        // Audio frames add nothing here, so an empty result means that no hello and no state
        // change went through send().
        std::vector<std::string> out;
        for (const auto& s : sent) {
            const auto frame = decode(s);
            if (std::holds_alternative<VXStreamFrame::Hello>(frame.value)) out.push_back("hello");
            if (auto* state = std::get_if<VXStreamFrame::State>(&frame.value))
                out.push_back(std::string(rawValue(*state->state)));
        }
        return out;
    }
    std::optional<VXStream::Hello> lastHello() const {
        // Overwritten as the loop goes on, so the newest hello wins; stays empty if none was sent.
        std::optional<VXStream::Hello> hello;
        for (const auto& s : sent) {
            const auto frame = decode(s);
            if (auto* h = std::get_if<VXStreamFrame::Hello>(&frame.value)) hello = h->hello;
        }
        return hello;
    }

    std::string id_;
    VXStreamDestinationStatus status_;
    std::optional<VXStreamError> startError;
    std::shared_ptr<const VXStreamLink> link;
    int starts = 0;
    int restarts = 0;
    std::vector<std::optional<Frame>> stops;
    std::vector<Sent> sent;
    std::vector<VXStream::Info> updates;
};

// A sender on a manual queue whose clock reads 100 s at creation; the engine
// pushes blocks whose host times advance with their frames.
class SenderRig {
public:
    // The member order matters: the queue is built before the clock, whose lambda holds a plain
    // pointer to it, and is destroyed after it. hostNs starts at 100e9 ns to agree with the
    // queue's 100 s.
    explicit SenderRig(double engineRate = 48000,
                       VXStream::TimeRef timeRef = VXStream::TimeRef::output,
                       int destinationCount = 1)
        : queue(std::make_shared<ManualMainQueue>(100s)),
          clock([q = queue.get()] { return static_cast<uint64_t>(q->now().count()); }),
          hostNs(100e9) {
        // Installed before the sender exists and removed after it is gone, so the sender lives
        // entirely within the time this queue is the main queue.
        MainQueue::install(queue.get());
        VXStreamSender::Destinations list;
        for (int i = 0; i < destinationCount; ++i) {
            // Ids run "local", "extra1", "extra2". The order of these strings decides which start
            // error is reported when several destinations fail.
            destinations.push_back(std::make_shared<CapturingDestination>(
                i == 0 ? "local" : "extra" + std::to_string(i)));
            list.push_back(destinations.back());
        }
        auto config = VXStreamSender::Config::make(
            "korvalin-mac", "Korvalin", VXStream::Kind::output, timeRef, "Studio", "0a1b2c3d");
        sender = std::make_unique<VXStreamSender>(config, 8192, engineRate, list, queue);
    }
    ~SenderRig() {
        // The sender must go while the queue is still installed, since its destructor stops the
        // destinations that are running.
        sender.reset();
        MainQueue::install(nullptr);
    }

    CapturingDestination& destination() { return *destinations.front(); }

    // Pushes a block of frames from `signal(frameNumber)` and lets the queue drain it.
    void push(int64_t frames, double rate, const std::function<float(int64_t)>& signal) {
        // The signal is called with a frame number that runs on through the life of the rig, so a
        // tone keeps its phase from block to block, and a test can pick out one frame: with 480
        // frames already pushed, frame 700 is the 221st of the next block.
        std::vector<float> left(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i)
            left[static_cast<size_t>(i)] = signal(pushed + i);
        sender->push(left.data(), nullptr, frames, static_cast<uint64_t>(hostNs), rate);
        pushed += frames;
        // The comparison is false for NaN, so a block with that rate leaves the host time where it
        // was and does not turn it into NaN for the blocks that follow.
        if (rate > 0) hostNs += static_cast<double>(frames) * 1e9 / rate;
        // A fixed 5 ms gives the sender a chance to drain, whatever the length of the block. The
        // queue's time therefore differs from hostNs: 256 frames at 48 kHz last 5.33 ms. Audio
        // times come from hostNs.
        queue->advance(5ms);
    }
    void pushTone(int64_t frames, double rate, int64_t blockFrames = 256) {
        // The last block is cut to what remains: 960 frames in blocks of 256 go out as three full
        // blocks and one of 192.
        for (int64_t done = 0; done < frames; done += blockFrames)
            push(std::min(blockFrames, frames - done), rate, [rate](int64_t n) {
                return static_cast<float>(
                    0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(n) / rate));
            });
    }
    // Moves the queue and the host time together without audio, as when the engine delivers
    // nothing for a while.
    void skip(std::chrono::nanoseconds time) {
        queue->advance(time);
        hostNs += static_cast<double>(time.count());
    }

    std::shared_ptr<ManualMainQueue> queue;
    VXHostClock::ScopedTestSource clock;
    double hostNs;
    int64_t pushed = 0;
    std::vector<std::shared_ptr<CapturingDestination>> destinations;
    std::unique_ptr<VXStreamSender> sender;
};

TEST(VXStreamSender, CutsTheEngineOutputInto480FramePackets) {
    SenderRig rig;
    rig.sender->start();
    // 48,000 frames divide evenly into 100 packets of 480, so no partial packet is left waiting at
    // the end.
    rig.pushTone(48000, 48000);
    const auto headers = rig.destination().audioHeaders();
    ASSERT_EQ(headers.size(), 100u);
    // The stream's own clock reads 10 s at the moment the host clock reads 100 s, so the first
    // frame, pushed at once, is stamped 10e9 ns. The 1 ns of tolerance covers rounding.
    EXPECT_NEAR(static_cast<double>(headers[0].timeNs), 10e9, 1);
    EXPECT_EQ(headers[0].sampleIndex, 0u);
    // Starts at the second packet because the comparisons need a predecessor. 480 frames at 48 kHz
    // are 10 ms, and flags of 0 mean neither silent nor discontinuous.
    for (size_t i = 1; i < headers.size(); ++i) {
        EXPECT_EQ(headers[i].frames, 480u);
        EXPECT_EQ(headers[i].seq, headers[i - 1].seq + 1);
        EXPECT_EQ(headers[i].sampleIndex, headers[i - 1].sampleIndex + 480);
        EXPECT_NEAR(static_cast<double>(headers[i].timeNs - headers[i - 1].timeNs), 10'000'000, 1);
        EXPECT_EQ(headers[i].flags, 0);
    }
    // Published counters are refreshed at most every 250 ms, so time has to pass before the total
    // shows up in status().
    rig.queue->advance(250ms);
    EXPECT_EQ(rig.sender->status().packetsSent, 100);
}

TEST(VXStreamSender, SendsRatesNear48kHzWithoutConversion) {
    SenderRig rig(48000.4);
    rig.sender->start();
    auto ramp = [](int64_t n) { return static_cast<float>(n % 1000) / 1000.0f; };
    rig.push(4800, 48000.4, ramp);
    const auto samples = rig.destination().leftSamples();
    ASSERT_EQ(samples.size(), 4800u);
    // The comparison is exact: conversion to 16 bits and back is the one change allowed. A
    // resampler working at a ratio of 48000.4 to 48000 would alter the values and fail here.
    for (int64_t n = 0; n < 4800; ++n)
        ASSERT_EQ(samples[n], VXStreamCodec::pcm16ToFloat(VXStreamCodec::floatToPCM16(ramp(n))));
}

TEST(VXStreamSender, ConvertsOtherRatesAfterTheConvertersLookAhead) {
    SenderRig rig(44100);
    rig.sender->start();
    // 480 output frames need input up to floor(479 x 44.1 / 48) + 8 half taps.
    rig.push(448, 44100, [](int64_t) { return 0.25f; });
    EXPECT_TRUE(rig.destination().audioHeaders().empty());
    rig.push(1, 44100, [](int64_t) { return 0.25f; });
    ASSERT_EQ(rig.destination().audioHeaders().size(), 1u);

    rig.destination().sent.clear();
    // Together with the 449 frames before, 44,549 are in. Output frame 48,479 needs input index
    // 44,540 + 8 = 44,548, which is the last one, so 101 packets are complete. One was cleared
    // above, which leaves the 48,000 samples measured below.
    rig.pushTone(44100, 44100);
    const auto samples = rig.destination().leftSamples();
    const auto tone = test::measureTone(std::span(samples).subspan(0, 48000));
    // One second of a 1 kHz tone crosses zero upwards 1000 times. The first few samples still come
    // from the constant 0.25, hence the tolerance of 2.
    EXPECT_NEAR(tone.risingCrossings, 1000, 2);

    // Back to 48 kHz: the partial packet leaves, and the next one is discontinuous.
    const auto before = rig.destination().audioHeaders();
    rig.pushTone(960, 48000);
    const auto after = rig.destination().audioHeaders();
    ASSERT_GT(after.size(), before.size() + 1);
    // The short packet closes the run made at the old rate, so it still follows on from its
    // predecessor and carries no mark. The mark belongs to the first packet placed by the new
    // reference.
    EXPECT_LT(after[before.size()].frames, 480u);
    EXPECT_FALSE(after[before.size()].isDiscontinuity());
    EXPECT_TRUE(after[before.size() + 1].isDiscontinuity());
}

TEST(VXStreamSender, PauseAndResumeJumpTheIndexByTheElapsedTime) {
    SenderRig rig;
    rig.sender->start();
    // 4,900 frames make ten full packets and 100 frames over, which pause() has to send rather
    // than hold back until the stream resumes.
    rig.pushTone(4800 + 100, 48000, 100);
    rig.sender->pause();
    auto headers = rig.destination().audioHeaders();
    ASSERT_EQ(headers.back().frames, 100u);
    // One past the last frame sent, here 4,900, and the point from which the jump is measured.
    const uint64_t lastEnd = headers.back().sampleIndex + headers.back().frames;

    rig.pushTone(960, 48000); // thrown away while paused
    rig.skip(2s);
    rig.sender->resume();
    rig.pushTone(960, 48000);
    EXPECT_EQ(rig.destination().controls(), (std::vector<std::string>{"paused", "live"}));
    headers = rig.destination().audioHeaders();
    // Ten full packets and the partial one take places 0 to 10, so 11 is the first packet after
    // the resume.
    const auto& next = headers[11];
    EXPECT_TRUE(next.isDiscontinuity());
    // 960 frames while paused and 2 s of silence: 20 ms + 2 s after the last packet's end.
    EXPECT_NEAR(static_cast<double>(next.sampleIndex - lastEnd), 960 + 96000, 1);
}

TEST(VXStreamSender, MarksSilentPacketsAndFlushesPartialOnesOnStop) {
    SenderRig rig;
    rig.sender->start();
    rig.push(480, 48000, [](int64_t) { return 0.0f; });
    // This block covers frames 480 to 959. Frame 700 alone is not zero, about 33 in 16-bit units,
    // and that one sample must be enough to keep the packet from being marked silent.
    rig.push(480, 48000, [](int64_t n) { return n == 700 ? 0.001f : 0.0f; });
    // Too short for a packet, so these frames stay with the sender until stop() sends them.
    rig.push(100, 48000, [](int64_t) { return 0.5f; });
    rig.sender->stop();
    auto& destination = rig.destination();
    const auto headers = destination.audioHeaders();
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_TRUE(headers[0].isSilent());
    // The silent packet is a header without samples. With them, 480 stereo frames would add 1,920
    // bytes.
    EXPECT_EQ(destination.sent[0].bytes.size(), 36u);
    EXPECT_FALSE(headers[1].isSilent());
    EXPECT_EQ(headers[2].frames, 100u);
    ASSERT_EQ(destination.stops.size(), 1u);
    // An orderly stop says goodbye to the listeners, so the farewell must be present and equal to
    // the bye frame.
    ASSERT_TRUE(destination.stops[0].has_value());
    EXPECT_EQ(*destination.stops[0], VXStreamCodec::encodeBye());
}

TEST(VXStreamSender, ResynchronisesAfterLostOrUnusableBlocks) {
    SenderRig rig;
    rig.sender->start();
    rig.pushTone(960, 48000);
    // A block larger than the ring comes through as a dropped stamp.
    rig.push(300000, 48000, [](int64_t) { return 0.1f; });
    rig.pushTone(960, 48000);
    auto headers = rig.destination().audioHeaders();
    // Two packets from before the large block and two from after it. None of its own audio
    // arrives, yet its length still counts towards the index: 960 + 300,000.
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_TRUE(headers[2].isDiscontinuity());
    EXPECT_NEAR(static_cast<double>(headers[2].sampleIndex), 960 + 300000, 1);
    EXPECT_EQ(rig.sender->status().ringDroppedFrames, 0); // refreshed at most every 250 ms
    rig.queue->advance(250ms);
    EXPECT_EQ(rig.sender->status().ringDroppedFrames, 300000);

    // A rate outside 8 ... 384 kHz or NaN is discarded and the next block resyncs.
    rig.destination().sent.clear();
    // 1,000 Hz lies below the accepted range. The rig still moves its host time on by 480 ms for
    // this block, while the NaN block that follows does not move it at all.
    rig.push(480, 1000, [](int64_t) { return 0.1f; });
    rig.push(480, std::nan(""), [](int64_t) { return 0.1f; });
    EXPECT_TRUE(rig.destination().audioHeaders().empty());
    rig.pushTone(480, 48000);
    ASSERT_EQ(rig.destination().audioHeaders().size(), 1u);
    // The packet after the discarded blocks must not pass for a continuation of the audio sent
    // before them.
    EXPECT_TRUE(rig.destination().audioHeaders()[0].isDiscontinuity());
}

TEST(VXStreamSender, AGapInTheBlockSequenceResynchronises) {
    SenderRig rig;
    rig.sender->start();
    rig.pushTone(960, 48000);
    // Fill the stamp ring (4,096 stamps at 48 kHz) without draining: the block after it is lost.
    std::vector<float> left(1, 0.1f);
    // Calls the sender directly, because the rig's push() would advance the queue and empty the
    // stamp ring after each block. Here 4,096 stamps fill it and the 4,097th block finds no room.
    for (int i = 0; i < 4097; ++i)
        rig.sender->push(left.data(), nullptr, 1, static_cast<uint64_t>(rig.hostNs), 48000);
    // Adds the time of all 4,097 frames, about 85.4 ms, so that the next block carries the host
    // time it would have had without the loss.
    rig.hostNs += 4097 * 1e9 / 48000;
    rig.queue->advance(5ms);
    rig.destination().sent.clear();
    rig.pushTone(480, 48000);
    const auto headers = rig.destination().audioHeaders();
    ASSERT_FALSE(headers.empty());
    // Looks at the last header, because audio left over from the drained blocks may go out ahead
    // of the resynchronised packet.
    EXPECT_TRUE(headers.back().isDiscontinuity());
}

TEST(VXStreamSender, SequenceNumbersWrap) {
    SenderRig rig;
    // Has to come before start() so that the first packet already carries the highest 32-bit
    // number. The next one must be 0, with no number skipped or repeated.
    rig.sender->setNextSequenceForTesting(0xFFFFFFFF);
    rig.sender->start();
    rig.pushTone(960, 48000);
    const auto headers = rig.destination().audioHeaders();
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].seq, 0xFFFFFFFFu);
    EXPECT_EQ(headers[1].seq, 0u);
}

TEST(VXStreamSender, ALatencyChangeAboveAQuarterMillisecondStartsANewReference) {
    SenderRig rig;
    rig.sender->start();
    rig.pushTone(600, 48000);
    // Latencies are in seconds, so this is 0.2 ms, below the limit of 0.25 ms. The reference in
    // use stays at 0 and no hello goes out.
    rig.sender->setLatency(0, 0.0002, 0);
    rig.pushTone(600, 48000);
    EXPECT_TRUE(rig.destination().controls().empty());

    // 0.3 ms is over the limit when compared with the 0 still in use, but only 0.1 ms away from
    // the value set last. Small changes therefore add up until they cross the limit and cannot
    // creep past it unnoticed.
    rig.sender->setLatency(0, 0.0003, 0);
    const size_t before = rig.destination().audioHeaders().size();
    rig.pushTone(600, 48000);
    const auto headers = rig.destination().audioHeaders();
    ASSERT_GT(headers.size(), before + 1);
    // After 1,200 frames two packets are out and 240 frames wait. These leave as a short packet
    // under the old reference, and the next packet starts the new one.
    EXPECT_LT(headers[before].frames, 480u);
    EXPECT_TRUE(headers[before + 1].isDiscontinuity());
    EXPECT_EQ(rig.destination().controls(), (std::vector<std::string>{"hello"}));
    EXPECT_EQ(rig.destination().lastHello()->latNs, 300000);
    // Output latency moves packet times later.
    EXPECT_NEAR(static_cast<double>(headers[before + 1].timeNs),
                10e9 + 1e9 * static_cast<double>(headers[before + 1].sampleIndex) / 48000 + 300000,
                2);
}

TEST(VXStreamSender, ANewStationNameGoesOutAsAHelloAndAnUpdate) {
    SenderRig rig;
    rig.sender->start();
    rig.pushTone(600, 48000);
    rig.sender->setDeviceName("Studio B");
    // The new name takes effect when the queue runs, not inside setDeviceName().
    rig.queue->runDue();
    auto& destination = rig.destination();
    const auto headers = destination.audioHeaders();
    ASSERT_EQ(headers.size(), 2u);
    // 600 frames are one packet of 480 and 120 waiting. The change pushes out those 120, so the
    // hello can name index 600 as the place where the audio continues.
    EXPECT_EQ(headers[1].frames, 120u);
    ASSERT_TRUE(destination.lastHello());
    EXPECT_EQ(destination.lastHello()->dev, "Studio B");
    EXPECT_EQ(destination.lastHello()->idx, 600u);
    ASSERT_EQ(destination.updates.size(), 1u);
    EXPECT_EQ(destination.updates[0].device, "Studio B");
    EXPECT_EQ(rig.sender->config().deviceName, "Studio B");
    EXPECT_EQ(rig.sender->info().device, "Studio B");

    // Setting the same name again must stay without effect: no second update and no second hello.
    rig.sender->setDeviceName("Studio B");
    rig.queue->runDue();
    EXPECT_EQ(destination.updates.size(), 1u);
    EXPECT_EQ(destination.controls().size(), 1u);
}

TEST(VXStreamSender, TheLinkGreetsListenersAndOutlivesTheSender) {
    SenderRig rig;
    rig.sender->start();
    auto link = rig.destination().link;
    ASSERT_TRUE(link);
    // A listener that joins while the stream is live is greeted with one frame. During a pause a
    // second one follows, so that it does not wait for audio that is not coming.
    EXPECT_EQ(link->greeting().size(), 1u);
    rig.queue->advance(1s);
    // The stream clock stood at 10 s at creation, and one second has passed since.
    EXPECT_EQ(link->epochNowNs(), 11'000'000'000u);
    rig.sender->pause();
    const auto greeting = link->greeting();
    ASSERT_EQ(greeting.size(), 2u);
    EXPECT_EQ(greeting[1], VXStreamCodec::encodeState(VXStream::StreamState::paused));

    rig.sender->setDeviceName("Renamed");
    rig.queue->runDue();
    // Destroys the sender while it is paused and not stopped. The destination is still stopped
    // once, but without a farewell.
    rig.sender.reset();
    ASSERT_EQ(rig.destination().stops.size(), 1u);
    EXPECT_FALSE(rig.destination().stops[0].has_value());
    // The test still holds the link, which must answer without its sender: no greeting, a clock of
    // 0 and the device name given at creation, not the later "Renamed".
    EXPECT_TRUE(link->greeting().empty());
    EXPECT_EQ(link->epochNowNs(), 0u);
    EXPECT_EQ(link->info().device, "Studio");
    // Nothing is left to notify, so the check is that this call returns.
    link->changed();
}

TEST(VXStreamSender, PublishesItsStatusOnlyWhenItChanges) {
    SenderRig rig;
    std::vector<VXStreamSender::Status> published;
    rig.sender->setOnStatusChange([&](const auto& status) { published.push_back(status); });
    auto& destination = rig.destination();
    // Set before start(), so that the sender finds a ready destination and goes straight to live.
    destination.status_.health = Health::ready();

    rig.sender->start();
    // A second start() on a running sender must not start the destination again.
    rig.sender->start();
    EXPECT_EQ(destination.starts, 1);
    // Two seconds let many refresh periods of 250 ms go by. An unchanged status must not be
    // published again in that time.
    rig.queue->advance(2s);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].state, State::live());
    EXPECT_EQ(published[0].line(), "BROADCASTING \u00b7 NO ONE LISTENING");

    destination.status_.listeners = {{"check", "check", "Studio", true, "local"}};
    // Editing the listeners does not inform the sender by itself; changed() does, and running the
    // queue then delivers the new status.
    destination.link->changed();
    rig.queue->runDue();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].line(), "BROADCASTING \u00b7 CHECK (this device)");

    rig.sender->resume(); // not paused: nothing
    EXPECT_EQ(destination.restarts, 0);
    // The repeated pause() has no effect. The resume() that follows ends a real pause and is the
    // one that asks the destination to restart if needed.
    rig.sender->pause();
    rig.sender->pause();
    rig.sender->resume();
    EXPECT_EQ(destination.restarts, 1);
    rig.sender->stop();
    rig.sender->stop();
    rig.queue->runDue();
    EXPECT_EQ(destination.stops.size(), 1u);
    // Paused, live and off each arrive as a status of their own and are not merged into the final
    // one. The doubled calls add none.
    ASSERT_EQ(published.size(), 5u);
    EXPECT_EQ(published[2].state, State::paused());
    EXPECT_EQ(published[3].state, State::live());
    EXPECT_EQ(published[4].state, State::off());
    EXPECT_EQ(published[4].line(), "BROADCAST OFF");
}

TEST(VXStreamSender, FailsWithTheDestinationsOwnWordsInOrder) {
    {
        // With no destinations at all, start() itself ends in failure.
        SenderRig rig(48000, VXStream::TimeRef::output, 0);
        rig.sender->start();
        EXPECT_EQ(rig.sender->status().line(), "BROADCAST FAILED \u2014 NO DESTINATION");
    }
    SenderRig rig(48000, VXStream::TimeRef::output, 3);
    rig.destinations[0]->startError = VXStreamError::notAvailableYet("zeta unavailable");
    rig.destinations[1]->startError = VXStreamError::notAvailableYet("alpha unavailable");
    rig.destinations[2]->status_.health = Health::starting();
    rig.sender->start();
    // Two destinations have failed, but the third is still starting, so the sender cannot be
    // called failed yet.
    EXPECT_EQ(rig.sender->status().state, State::starting());
    EXPECT_EQ(rig.sender->status().startErrors,
              (std::map<std::string, std::string>{{"local", "zeta unavailable"},
                                                  {"extra1", "alpha unavailable"}}));

    // Once the third is off, nothing is left to hope for. The start errors are kept in a map
    // sorted by id, and "extra1" comes before "local", so its words are used although "local" was
    // started first.
    rig.destinations[2]->status_.health = Health::off();
    rig.destinations[2]->link->changed();
    EXPECT_EQ(rig.sender->status().state, State::failed("alpha unavailable"));

    // A failure the destination reports about itself takes precedence over the errors kept from
    // start().
    rig.destinations[2]->status_.health = Health::failed("port taken");
    rig.destinations[2]->link->changed();
    EXPECT_EQ(rig.sender->status().line(), "BROADCAST FAILED \u2014 PORT TAKEN");
}

TEST(VXStreamSender, StatusLineTable) {
    using Status = VXStreamSender::Status;
    const VXStreamListener mine{"check", "check", "Studio", true, "local"};
    const VXStreamListener theirs{"deck", "Deck", "Küche", false, "local"};
    // Builds a live status from the parts that shape the line: the listeners, whether the local
    // network is denied, and an optional reason why nearby devices cannot connect.
    auto live = [](std::vector<VXStreamListener> listeners, bool denied = false,
                   std::optional<std::string> nearby = std::nullopt) {
        Status status;
        status.state = State::live();
        status.listeners = std::move(listeners);
        status.networkDenied = denied;
        status.nearbyFailure = std::move(nearby);
        return status;
    };
    auto in = [](State state) {
        Status status;
        status.state = std::move(state);
        return status;
    };
    // The table pins these rules: one listener is named, several are counted even if they are
    // equal, and a denied network hides the other failure text. Names and reasons are put in
    // capitals, while the device name in brackets keeps its spelling.
    struct Case {
        Status status;
        std::string line;
    };
    // clang-format off
    const Case cases[] = {
        {Status::off(),                          "BROADCAST OFF"},
        {in(State::starting()),                  "STARTING BROADCAST\u2026"},
        {in(State::paused()),                    "BROADCAST PAUSED"},
        {in(State::failed("no destination")),    "BROADCAST FAILED \u2014 NO DESTINATION"},
        {live({}),                               "BROADCASTING \u00b7 NO ONE LISTENING"},
        {live({mine}),                           "BROADCASTING \u00b7 CHECK (this device)"},
        {live({theirs}),                         "BROADCASTING \u00b7 DECK (Küche)"},
        {live({mine, theirs, mine}),             "BROADCASTING \u00b7 3 LISTENING"},
        {live({}, true, "ignored"),              "BROADCASTING \u00b7 NO ONE LISTENING \u00b7 THIS DEVICE ONLY \u2014 LOCAL NETWORK IS OFF"},
        {live({theirs}, false, "port in use"),   "BROADCASTING \u00b7 DECK (Küche) \u00b7 THIS DEVICE ONLY \u2014 PORT IN USE"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(c.status.line(), c.line);
}

TEST(VXStreamSender, ConfigCarriesTheGivenIdAndThisPlatformsTag) {
    const auto given =
        VXStreamSender::Config::make("korvalin-mac", "Korvalin", VXStream::Kind::output,
                                     VXStream::TimeRef::output, "Studio", "0a1b2c3d");
    EXPECT_EQ(given.sid, "0a1b2c3d");
    // The tag comes from the platform the code is built for, not from an argument, so the expected
    // value holds for Linux builds.
    EXPECT_EQ(given.os, "linux");
    EXPECT_EQ(given.ringSeconds, 1.0);
}

TEST(VXStreamSender, RunsOnItsOwnThreadAndRefusesCallsFromIt) {
    auto destination = std::make_shared<CapturingDestination>();
    auto config = VXStreamSender::Config::make("korvalin-mac", "Korvalin", VXStream::Kind::output,
                                               VXStream::TimeRef::output, "Studio", "0a1b2c3d");
    // No queue is passed, so the sender makes its own and works on that thread.
    VXStreamSender sender(config, 512, 48000, {destination});
    sender.start();
    std::thread render([&] {
        std::vector<float> left(480, 0.25f);
        for (int i = 0; i < 10; ++i)
            sender.push(left.data(), nullptr, 480, VXHostClock::nowNs(), 48000);
    });
    render.join();
    size_t packets = 0;
    test::eventually([&] {
        // The destination is filled on the sender's queue. Counting the packets there keeps the
        // test thread from reading the vector while it grows.
        packets = sender.queue()->sync([&] { return destination->audioHeaders().size(); });
        return packets >= 10;
    });
    EXPECT_EQ(packets, 10u);
    sender.stop();
    EXPECT_EQ(destination->stops.size(), 1u);

    // Other threads are running by now. In this style GoogleTest runs the test binary afresh for
    // the death test and does not merely fork a process with threads in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is a regular expression, so its brackets are escaped.
    EXPECT_DEATH(sender.queue()->sync([&] { sender.start(); }),
                 "start\\(\\) called on the sender's own queue");
}

// The virtual device stamps each block on its own sample clock, as a sound
// card does; the wake-up times of its thread would make the steps wander.
TEST(VXStreamSender, PacketsFromTheVirtualDeviceStepByTenMilliseconds) {
    ManualMainQueue main;
    const auto hardware = VirtualAudioHardware::standard(main);
    auto destination = std::make_shared<CapturingDestination>();
    VXStreamSender sender(
        VXStreamSender::Config::make("korvalin-mac", "Korvalin", VXStream::Kind::output,
                                     VXStream::TimeRef::output, "Studio", "0a1b2c3d"),
        512, 48000, {destination});
    sender.start();
    AudioOutputUnit unit(*hardware);
    unit.setDevice(hardware->defaultDevice(AudioScope::output).value());
    unit.setStreamFormat({48000, 2});
    unit.setMaximumFramesPerSlice(256);
    // Runs on the device's thread, with the sender as its context. The block's own host time is
    // passed on unchanged, because that stamp is what the test is about.
    unit.setRenderCallback(
        [](void* context, AudioRenderFlags&, const AudioTimeStamp& time, uint32_t frames,
           AudioBufferList buffers) {
            std::fill_n(buffers[0].data, frames, 0.25f);
            std::fill_n(buffers[1].data, frames, 0.25f);
            static_cast<VXStreamSender*>(context)->push(buffers[0].data, buffers[1].data, frames,
                                                        time.hostTime, 48000);
            return kAudioNoError;
        },
        &sender);
    ASSERT_EQ(unit.initialize(), kAudioNoError);
    ASSERT_EQ(unit.start(), kAudioNoError);
    const auto headers = [&] {
        return sender.queue()->sync([&] { return destination->audioHeaders(); });
    };
    // Real time passes here: 301 packets are about 3 s of audio. The deadline ends the wait if the
    // device never delivers, and the size check below then fails.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (headers().size() < 301 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    // The device stops first, so that no callback is still pushing when the sender stops.
    unit.stop();
    sender.stop();

    const auto sent = headers();
    ASSERT_GE(sent.size(), 301u);
    for (size_t i = 1; i <= 300; ++i) {
        SCOPED_TRACE(i);
        // Both times become double before the subtraction. They are unsigned, and a step backwards
        // would otherwise wrap round to a huge number.
        const double step =
            static_cast<double>(sent[i].timeNs) - static_cast<double>(sent[i - 1].timeNs);
        EXPECT_NEAR(step, 10e6, 1e6);
    }
}

} // namespace
} // namespace kr
