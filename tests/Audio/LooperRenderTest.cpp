/*
 * Checks the looper's render pass by rendering short buffers and comparing tapes, outputs, meters
 * and transport fields with values worked out by hand or by a small filter model. Rig holds the
 * render and the parts lent to it; a test fills tape slots, queues instrument frames in the
 * player, changes the transport under its lock and then calls renderFrames. Table tests build a
 * new Rig per case, so no head position, meter or filter state carries over. The threaded tests
 * pin down how the render's own transport copy and its write-back give way to commands.
 */
#include "Audio/LooperRender.h"

#include "support/AllocationCounter.h"
#include "support/BusWriter.h"
#include "support/RenderParts.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kr {
namespace {

// Must equal the length of the tapes addTape makes, 48,000 frames a second for 2 seconds. The
// tests take kTapeLength - 1 as the last playable frame.
constexpr int64_t kTapeLength = 96'000;
// The largest buffer the render accepts, inclusive: the entry-check test renders exactly this many
// frames and is refused one more. The rig's output vectors and the Doubler's scratch buffers have
// this size too.
constexpr int64_t kMaxFrames = 8192;
// Tape frame f of a ramp tape holds (base + f + 1) units left and the negative
// right, so that a value read tells the frame it came from.
constexpr float kUnit = 1.0f / 131072;
// Larger than any frame number of a 96,000-frame tape, so a reading from side B cannot be mistaken
// for one from side A. Sums of base and frame stay below 2^24, so a float still holds them exactly
// in units of kUnit.
constexpr int64_t kSideBBase = 100'000;
// A track that read nothing in a frame.
constexpr int64_t kSkipped = -1;

// An instrument that plays its queued frames, one per output frame, then silence.
class Player final : public RenderBlock {
public:
    // Replaces what was queued, played or not, and starts again from its first frame. Tests call
    // it between buffers, while no render runs, since nothing here is locked.
    void queue(std::vector<StereoFrame> frames) {
        frames_ = std::move(frames);
        next_ = 0;
    }
    RenderStatus render(RenderFlags&, const AudioTimeStamp&, uint32_t frames, int64_t,
                        AudioBufferList output, PullInputBlock*) override {
        // The position outlives the call, so one queue can feed many buffers. It also advances
        // past the end, where silence is played until queue sets it back to 0.
        for (uint32_t k = 0; k < frames; ++k, ++next_) {
            const StereoFrame f = next_ < frames_.size() ? frames_[next_] : StereoFrame{};
            output[0].data[k] = f.left;
            output[1].data[k] = f.right;
        }
        return kRenderNoError;
    }

private:
    std::vector<StereoFrame> frames_;
    size_t next_ = 0;
};

// An input effect that doubles the signal it pulls.
class Doubler final : public RenderBlock {
public:
    RenderStatus render(RenderFlags& flags, const AudioTimeStamp& time, uint32_t frames, int64_t,
                        AudioBufferList output, PullInputBlock* pullInput) override {
        // Pulls into its own buffers rather than into the output, so the dry signal is complete
        // before any output sample is written.
        std::array<AudioBuffer, 2> input = stereoBuffers(dryL_.data(), dryR_.data(), frames);
        pullInput->pull(flags, time, frames, 0, input);
        for (uint32_t k = 0; k < frames; ++k) {
            output[0].data[k] = 2 * dryL_[k];
            output[1].data[k] = 2 * dryR_[k];
        }
        return kRenderNoError;
    }

private:
    // Allocated once at construction, because the allocation test runs this effect inside a pass
    // that may not allocate. The right buffer is a copy of the left, which relies on the left
    // being declared first.
    std::vector<float> dryL_ = std::vector<float>(kMaxFrames), dryR_ = dryL_;
};

// An input device's capture that delivers one constant frame.
class ConstantSource final : public InputSource {
public:
    explicit ConstantSource(StereoFrame value) : value_(value) {}
    // Adds to what the buffers already hold instead of overwriting it, so the device input sums
    // with the instruments.
    bool mix(int64_t frames, float* outL, float* outR) override {
        for (int64_t k = 0; k < frames; ++k) {
            outL[k] += value_.left;
            outR[k] += value_.right;
        }
        return true;
    }

private:
    StereoFrame value_;
};

// The render with everything the engine lends it, a test instrument in the
// first instrument slot and, at first, no tapes.
struct Rig : test::RenderParts<LooperRender> {
    // The player member is already built when this body runs, since default member initializers
    // come first, so it can be loaded here.
    Rig() : RenderParts(kTapeLength, kMaxFrames) {
        rack.loadSlot(0, player, nullptr, "player");
        // Without an output unit the render returns before it touches its buffers, and every test
        // would see untouched memory.
        render.setHasOutputUnit(true);
    }

    // Installs a new tape of 96,000 frames in the slot, replacing any tape already there. The
    // tests rely on it being silent until something is written.
    std::shared_ptr<TapeBuffer> addTape(int64_t slot) {
        auto tape = std::make_shared<TapeBuffer>(48000, 2.0);
        slots.install(slot, tape);
        return tape;
    }
    // Samples are interleaved, left at 2f and right at 2f + 1. Because of the + 1, frame 0 holds
    // one unit instead of 0 and can be told from silence.
    std::shared_ptr<TapeBuffer> addRampTape(int64_t slot, int64_t base = 0) {
        auto tape = addTape(slot);
        for (int64_t f = 0; f < tape->length(); ++f) {
            const float value = static_cast<float>(base + f + 1) * kUnit;
            tape->setSample(2 * f, value);
            tape->setSample(2 * f + 1, -value);
        }
        return tape;
    }

    // Changes the transport the way a command does: under its lock.
    void set(const std::function<void(TransportState&)>& change) {
        // The transport is itself the lockable object, the same one the render tries to lock, so a
        // change is seen by the render as a whole or not at all.
        std::lock_guard lock(transport);
        change(transport);
    }

    // Renders into the start of outL and outR with cleared flags and an empty timestamp. Tests
    // that need a host time or other buffers call render directly.
    RenderStatus renderFrames(uint32_t frames) {
        auto buffers = stereoBuffers(outL.data(), outR.data(), frames);
        RenderFlags flags = 0;
        return render.render(flags, AudioTimeStamp{}, frames, buffers);
    }

    // Renders one frame; returns the tape frame track t played in it, or kSkipped.
    int64_t playOneFrame(int64_t track) {
        // No sample magnitude is below 0, so -1 marks the meter: a track that plays replaces it
        // with the sample's level, a track that is skipped leaves it negative. The left channel is
        // enough, as it holds the positive ramp.
        transport.trackPeakL.store(track, -1.0f);
        renderFrames(1);
        const float peak = transport.trackPeakL.load(track);
        // A played value turns back into its frame: frame 47,999 holds 48,000 units, so the result
        // is 48,000 - 1. A peak of exactly 0, from a silent tape, also comes out as -1, which
        // equals kSkipped.
        if (peak < 0) return kSkipped;
        return std::lround(peak / kUnit) - 1;
    }

    std::shared_ptr<Player> player = std::make_shared<Player>();
    std::vector<float> outL = std::vector<float>(kMaxFrames), outR = outL;
};

// The loop end is exclusive: with 0 and 48,000 the last frame played is 47,999 and the next is 0.
void loop(TransportState& t, int64_t in, int64_t out) {
    t.loopIn = in;
    t.loopOut = out;
    t.loopActive = true;
}

// Makes track 0 repeat `length` frames from `start` on while the head is inside the loop region.
// With start 100 and length 100 a head at 250 maps to 100 + 250 % 100 = 150.
void window(TransportState& t, int64_t start, int64_t length) {
    t.trackRefOn.store(0, true);
    t.trackRefStart.store(0, start);
    t.trackRefLen.store(0, length);
}

// The two low-pass sections per channel that the input passes at half and
// double speed, from rest.
std::vector<StereoFrame> speedFiltered(const std::vector<StereoFrame>& in) {
    // The other three sections are copied before any of them processes a sample, so all four begin
    // at rest. Each keeps state, so an output frame depends on the whole input before it and the
    // model must be fed the sequence from its start.
    BiquadLP l1(8000, 48000), l2 = l1, r1 = l1, r2 = l1;
    std::vector<StereoFrame> out;
    for (StereoFrame f : in)
        out.push_back({l2.process(l1.process(f.left)), r2.process(r1.process(f.right))});
    return out;
}

// One row of the read test: `arrange` prepares the rig, `head` is the starting frame and the size
// of `played` sets how many one-frame buffers are rendered.
struct ReadCase {
    const char* name;
    std::function<void(Rig&)> arrange;
    int64_t head;
    std::vector<int64_t> played; // tape frame of track 0 per output frame
};

// Each expected frame is rendered as a buffer of its own, so the test also proves that the head
// and the half-speed phase survive from one buffer to the next.
TEST(LooperRender, ReadsEachTrackThroughTheReadMappingWithoutInterpolation) {
    const int64_t end = kTapeLength - 1;
    // Double speed from 47,998 steps to 48,000, which is the loop end, so it lands on 0 and then
    // on 2. Half speed moves after the first, third and fifth frame, giving 10, 11, 11, 12, 12.
    // With an inactive loop of 0 to 1,000, heads 998 and 999 map to 198 and 199; at 1,000 the head
    // leaves the region and is read directly.
    const ReadCase cases[] = {
        {"normal speed wraps to the loop start",
         // clang-format off
         [](Rig& r) { r.set([](TransportState& t) { loop(t, 0, 48'000); }); }, 47'999,
         {47'999, 0, 1}},
        {"double speed reads every second frame and wraps without overshoot",
         [](Rig& r) { r.set([](TransportState& t) { loop(t, 0, 48'000); t.tapeSpeed = TapeSpeed::doubled; }); },
         47'998, {47'998, 0, 2}},
        {"reverse wraps to the frame before the loop end",
         [](Rig& r) { r.set([](TransportState& t) { loop(t, 1000, 2000); t.tapeDir = TapeDirection::reverse; }); },
         1000, {1000, 1999, 1998}},
        {"half speed moves on the first frame, then reads each frame twice",
         [](Rig& r) { r.set([](TransportState& t) { t.tapeSpeed = TapeSpeed::half; }); }, 10,
         {10, 11, 11, 12, 12}},
        {"window 100...199 inside the region, the head outside it",
         [](Rig& r) { r.set([](TransportState& t) { t.loopOut = 1000, window(t, 100, 100); }); },
         998, {198, 199, 1000, 1001}},
        {"window repeats over an active loop",
         [](Rig& r) { r.set([](TransportState& t) { loop(t, 0, 1000); window(t, 100, 100); }); },
         999, {199, 100, 101}},
        {"cell source B plays side B",
         [](Rig& r) {
             // Frame 100 here holds 100,101 units and reads back as 100,100, while the ramp in
             // slot 0 can give at most 95,999.
             r.addRampTape(TapeSlots::slotIndex(1, 0), kSideBBase);
             r.set([](TransportState& t) { loop(t, 0, 1000); t.cellRefSource.store(0, 0, 1); });
         },
         100, {kSideBBase + 100, kSideBBase + 101}},
        {"cell source B with an empty slot is silent",
         [](Rig& r) {
             // Slot 0 still holds a ramp in this case, so the skipped result shows that an empty
             // side B does not fall back on side A.
             r.set([](TransportState& t) { loop(t, 0, 1000); t.cellRefSource.store(0, 0, 1); });
         },
         100, {kSkipped, kSkipped}},
        {"cell offset before the tape reads frame 0",
         [](Rig& r) {
             // The head at 100 plus the offset gives -4,900, which is held at frame 0. The next
             // heads, 101 and 102, are still far below 0 and read frame 0 as well.
             r.set([](TransportState& t) { loop(t, 0, 1000); t.cellRefOffset.store(0, 0, -5000); });
         },
         100, {0, 0, 0}},
        {"a muted track reads nothing",
         [](Rig& r) { r.set([](TransportState& t) { t.trackMuted.store(0, true); }); }, 5,
         {kSkipped}},
        {"the tape end stops the transport",
         [](Rig&) {}, end, {end, kSkipped}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.addRampTape(0);
        c.arrange(rig);
        // Set after `arrange`, so the transport starts only once the loop, window and tapes of the
        // case are in place.
        rig.set([&](TransportState& t) { t.headPos = c.head; t.isPlaying = true; });
        // clang-format on
        for (size_t i = 0; i < c.played.size(); ++i)
            EXPECT_EQ(rig.playOneFrame(0), c.played[i]) << "frame " << i;
    }
}

// Each index in `inputs` refers to the input after any speed filter, and an input may appear in
// several Writes, as at double speed.
struct Write {
    int64_t frame;
    std::vector<int> inputs; // the recordable input frames summed into it
};

// One row of the record test. When the transport has stopped, `playingAfter` is false and stands
// for recording as well; `slot` names the tape that is compared.
struct RecordCase {
    const char* name;
    std::function<void(Rig&)> arrange;
    int64_t head;
    int frames;
    std::vector<Write> writes; // onto the tape in `slot`; every other frame stays silent
    int64_t headAfter;
    bool playingAfter = true;
    int64_t slot = 0;
};

// One buffer of instrument input k + 1, −(k + 1)/2 for frame k, recorded in overdub.
TEST(LooperRender, RecordsTheInputAtTheHeadAndAdvancesOnTheExactFrame) {
    const int64_t end = kTapeLength - 1;
    // At double speed input 0 goes to 47,998 and 47,999, the head wraps to 0, and input 1 goes to
    // frames 0 and 1, leaving the head at 2. At half speed the head moves after inputs 0, 2 and 4,
    // so frame 11 receives inputs 1 and 2, frame 12 receives 3 and 4, and the head ends at 13.
    const RecordCase cases[] = {
        {"normal speed wraps at 47,999",
         // clang-format off
         [](Rig& r) { r.set([](TransportState& t) { loop(t, 0, 48'000); }); }, 47'999, 2,
         {{47'999, {0}}, {0, {1}}}, 1},
        {"double speed writes both frames it passes and wraps from 47,998",
         [](Rig& r) { r.set([](TransportState& t) { loop(t, 0, 48'000); t.tapeSpeed = TapeSpeed::doubled; }); },
         47'998, 2, {{47'998, {0}}, {47'999, {0}}, {0, {1}}, {1, {1}}}, 2},
        {"reverse from 1,000 wraps to 1,999",
         [](Rig& r) { r.set([](TransportState& t) { loop(t, 1000, 2000); t.tapeDir = TapeDirection::reverse; }); },
         1000, 2, {{1000, {0}}, {1999, {1}}}, 1998},
        {"half speed overdub adds two inputs into each tape frame",
         [](Rig& r) { r.set([](TransportState& t) { t.tapeSpeed = TapeSpeed::half; }); }, 10, 5,
         {{10, {0}}, {11, {1, 2}}, {12, {3, 4}}}, 13},
        {"one-shot end 24,000 stops inside the loop, the rest of the buffer stopped",
         [](Rig& r) {
             // The one-shot end is exclusive. From 23,998 two inputs are written, the head reaches
             // 24,000 and stops there, and the remaining three inputs are dropped although the
             // loop would go on to 48,000.
             r.set([](TransportState& t) { loop(t, 0, 48'000); t.oneShotEnd = 24'000; });
         },
         23'998, 5, {{23'998, {0}}, {23'999, {1}}}, 24'000, false},
        {"the tape end stops the transport, the rest of the buffer stopped", [](Rig&) {},
         end - 1, 4, {{end - 1, {0}}, {end, {1}}}, end, false},
        {"window 100...199 over loop 0...1,000 moves the write",
         [](Rig& r) { r.set([](TransportState& t) { loop(t, 0, 1000); window(t, 100, 100); }); },
         250, 2, {{150, {0}}, {151, {1}}}, 252},
        {"a cell offset does not move the write",
         [](Rig& r) {
             // The same offset sends reads to frame 0 in the read test; the write keeps to the
             // head, so only playback is shifted.
             r.set([](TransportState& t) { loop(t, 0, 1000); t.cellRefOffset.store(0, 0, -5000); });
         },
         100, 2, {{100, {0}}, {101, {1}}}, 102},
        {"cell source B records onto side B",
         [](Rig& r) {
             // This tape starts silent, and the comparison below runs on it rather than on the
             // tape in slot 0.
             r.addTape(TapeSlots::slotIndex(1, 0));
             r.set([](TransportState& t) { loop(t, 0, 1000); t.cellRefSource.store(0, 0, 1); });
         },
         100, 1, {{100, {0}}}, 101, true, TapeSlots::slotIndex(1, 0)},
        {"cell source B with an empty slot records nothing",
         [](Rig& r) {
             // The tape in slot 0 must stay silent: input meant for an empty side B is not put on
             // side A. The head still advances from 100 to 102.
             r.set([](TransportState& t) { loop(t, 0, 1000); t.cellRefSource.store(0, 0, 1); });
         },
         100, 2, {}, 102},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.addTape(0);
        c.arrange(rig);
        // `wasCleared` starts true so that the check at the end can see recording take it away.
        // That holds even in the case where no tape receives the input.
        rig.set([&](TransportState& t) {
            t.headPos = c.head; t.isPlaying = t.isRecording = true; t.wasCleared = true;
            // clang-format on
        });
        // Left and right differ in size and sign, and each frame differs from the next, so swapped
        // channels or an input written one frame off would show. Values above 1 also show that
        // recording does not clip.
        std::vector<StereoFrame> input;
        for (int k = 0; k < c.frames; ++k)
            input.push_back({float(k + 1), -float(k + 1) / 2});
        rig.player->queue(input);
        ASSERT_EQ(rig.renderFrames(c.frames), kRenderNoError);

        // At half and double speed the tape must hold the filtered input. The render is new, so
        // its filters start from rest just as the model's do.
        const auto rec =
            rig.transport.tapeSpeed == TapeSpeed::normal ? input : speedFiltered(input);
        const auto tape = rig.slots.tape(c.slot);
        // Starts as all zeros, so every frame that no Write names is checked for silence too.
        std::vector<StereoFrame> expected(tape->length());
        // The write end is one past the highest frame written, not past the last one in time. In
        // the first case frames 47,999 and then 0 are written, which gives 48,000.
        int64_t writeEnd = 0;
        for (const Write& w : c.writes) {
            for (int k : w.inputs)
                expected[w.frame] = {expected[w.frame].left + rec[k].left,
                                     expected[w.frame].right + rec[k].right};
            writeEnd = std::max(writeEnd, w.frame + 1);
        }
        // ASSERT leaves the test at the first wrong frame, where EXPECT could report up to 96,000
        // of them.
        for (int64_t f = 0; f < tape->length(); ++f) {
            ASSERT_FLOAT_EQ(tape->sample(2 * f), expected[f].left) << "frame " << f;
            ASSERT_FLOAT_EQ(tape->sample(2 * f + 1), expected[f].right) << "frame " << f;
        }
        EXPECT_EQ(tape->writeEnd(), writeEnd);
        EXPECT_EQ(rig.transport.headPos, c.headAfter);
        EXPECT_EQ(rig.transport.isPlaying, c.playingAfter);
        // Stopping at the tape end or a one-shot end switches recording off along with playing.
        EXPECT_EQ(rig.transport.isRecording, c.playingAfter);
        EXPECT_FALSE(rig.transport.wasCleared);
        // -1 means that no one-shot end is set. Reaching the end must clear it, or the next start
        // would stop there again.
        EXPECT_EQ(rig.transport.oneShotEnd, -1);
    }
}

// One row of the input path test: one instrument frame, one frame of the sampler's return, and the
// frame the tape must hold afterwards.
struct InputCase {
    const char* name;
    std::function<void(Rig&)> arrange;
    StereoFrame instrument;
    StereoFrame samplerReturn;
    StereoFrame recorded;
};

// One frame recorded in overwrite mode at head 0: what reaches the tape.
TEST(LooperRender, InputPathFromTheSourcesToTheTape) {
    // Turns a change of the transport into the form `arrange` needs. The inner lambda captures
    // `change` by value, because the parameter is gone by the time the case runs.
    auto transport = [](std::function<void(TransportState&)> change) {
        return [change](Rig& r) { r.set(change); };
    };
    const StereoFrame x{0.5f, 0.25f};
    // Volume 0.5 with balance -0.5 keeps the left at 0.5 * 0.5 = 0.25 and halves the right again,
    // 0.25 * 0.5 * 0.5 = 0.0625. With a doubling effect in the chain the return is added after it:
    // 2 * 0.25 + 0.125 = 0.625.
    const InputCase cases[] = {
        {"stereo as delivered", [](Rig&) {}, x, {}, x},
        // clang-format off
        {"left to both", transport([](TransportState& t) { t.inputChannel = InputChannelMode::leftToBoth; }), x, {},
         {0.5f, 0.5f}},
        {"right to both", transport([](TransportState& t) { t.inputChannel = InputChannelMode::rightToBoth; }), x, {},
         {0.25f, 0.25f}},
        {"mono sum", transport([](TransportState& t) { t.inputChannel = InputChannelMode::monoSum; }), x, {},
         {0.375f, 0.375f}},
        {"unknown selection as delivered", transport([](TransportState& t) { t.inputChannel = InputChannelMode{9}; }),
         x, {}, x},
        {"volume and balance to the left",
         transport([](TransportState& t) { t.inputVol = 0.5f; t.inputPan = -0.5f; }), x, {},
         {0.25f, 0.0625f}},
        {"balance fully right", transport([](TransportState& t) { t.inputPan = 1; }), x, {},
         {0, 0.25f}},
        {"the sampler's return is not muted",
         transport([](TransportState& t) { t.inputMuted = true; }), x, {0.125f, -0.125f},
         {0.125f, -0.125f}},
        {"nor scaled or balanced",
         transport([](TransportState& t) { t.inputVol = 2; t.inputPan = 1; }), {},
         {0.125f, -0.125f}, {0.125f, -0.125f}},
        {"the input chain processes the instruments, not the return",
         [](Rig& r) { r.inputChain.loadSlot(0, std::make_shared<Doubler>(), "double"); },
         {0.25f, 0.125f}, {0.125f, 0.125f}, {0.625f, 0.375f}},
        {"device inputs join the instruments before the chain",
         [](Rig& r) {
             // Static, because the lambda returns before the render runs and the source must still
             // exist then. The sum is doubled by the chain: 2 * (0.5 + 0.125) = 1.25 left and 2 *
             // (0.25 + 0.0625) = 0.625 right.
             static ConstantSource source({0.125f, 0.0625f});
             static InputSource* const sources[] = {&source};
             r.render.setInputSources(sources);
             r.inputChain.loadSlot(0, std::make_shared<Doubler>(), "double");
         },
         x, {}, {1.25f, 0.625f}},
        {"the bus joins after the chain and before the input strip",
         [](Rig& r) {
             // The order shows in the numbers: (2 * 0.5 + 1) * 0.5 = 1 left and (2 * 0.25 - 1) *
             // 0.5 = -0.25 right. A bus added before the chain would be doubled, and one added
             // after the strip would not be halved.
             r.inputChain.loadSlot(0, std::make_shared<Doubler>(), "double");
             r.set([](TransportState& t) { t.inputVol = 0.5f; });
             // The writer is gone before the render starts; the frame it wrote stays on the bus
             // and is read from there.
             test::BusWriter writer(r.busName.c_str());
             writer.setActive(0, true);
             writer.writeRamp(0, 1); // 1, −1
         },
         x, {}, {1.0f, -0.25f}},
        {"a disabled bus adds nothing",
         [](Rig& r) {
             // The writer is active and has a frame waiting, so only this switch keeps the bus out
             // of the recording.
             r.set([](TransportState& t) { t.busInputEnabled = false; });
             test::BusWriter writer(r.busName.c_str());
             writer.setActive(0, true);
             writer.writeRamp(0, 1);
         },
         x, {}, x},
        {"half speed passes the speed filters",
         transport([](TransportState& t) { t.tapeSpeed = TapeSpeed::half; }), x, {}, speedFiltered({x})[0]},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const auto tape = rig.addTape(0);
        c.arrange(rig);
        rig.set([](TransportState& t) { t.isPlaying = t.isRecording = t.overwriteMode = true; });
        rig.player->queue({c.instrument});
        rig.samplerReturn.write(&c.samplerReturn.left, &c.samplerReturn.right, 1);
        rig.renderFrames(1);
        EXPECT_FLOAT_EQ(tape->sample(0), c.recorded.left);
        EXPECT_FLOAT_EQ(tape->sample(1), c.recorded.right);
        // The meters start at 0 and one frame is rendered, so they must equal the recorded
        // magnitudes. They therefore measure the input after the strip and the filters, with the
        // sampler's return included.
        EXPECT_EQ(rig.transport.peakInL, std::fabs(tape->sample(0)));
        EXPECT_EQ(rig.transport.peakInR, std::fabs(tape->sample(1)));
    }
}

// The halving happens after the meter is taken: 0.5 goes to tape as 0.25 while the meter shows
// 0.5. The right meter holds the magnitude of a negative sample.
TEST(LooperRender, CleanStackHalvesTheRecordingButNotTheInputMeter) {
    Rig rig;
    const auto tape = rig.addTape(0);
    rig.set([](TransportState& t) { t.isPlaying = t.isRecording = t.cleanStack = true; });
    rig.player->queue({{0.5f, -0.25f}});
    rig.renderFrames(1);
    EXPECT_EQ(tape->sample(0), 0.25f);
    EXPECT_EQ(tape->sample(1), -0.125f);
    EXPECT_EQ(rig.transport.peakInL, 0.5f);
    EXPECT_EQ(rig.transport.peakInR, 0.25f);
}

// The left meter hears silence and decays twice. The right one jumps from 0.001 to 0.5 on the
// first frame and decays once on the second. The head stays at 0, which shows that the transport
// is stopped.
TEST(LooperRender, InputMeterDecaysPerFrameEvenWhileStopped) {
    Rig rig;
    // clang-format off
    rig.set([](TransportState& t) { t.peakInL = 1.0f; t.peakInR = 0.001f; });
    // clang-format on
    rig.player->queue({{0, 0.5f}, {0, 0}});
    rig.renderFrames(2);
    EXPECT_FLOAT_EQ(rig.transport.peakInL, 0.9995f * 0.9995f);
    EXPECT_FLOAT_EQ(rig.transport.peakInR, 0.5f * 0.9995f);
    EXPECT_EQ(rig.transport.headPos, 0);
}

// The second buffer plays without recording and carries 0.25. The remembered input must remain the
// 0.5, -0.5 of the last recorded frame.
TEST(LooperRender, KeepsTheLastRecordedInputAcrossPausesInRecording) {
    Rig rig;
    rig.addTape(0);
    rig.set([](TransportState& t) { t.isPlaying = t.isRecording = true; });
    rig.player->queue({{0.5f, -0.5f}});
    rig.renderFrames(1);
    rig.set([](TransportState& t) { t.isRecording = false; });
    rig.player->queue({{0.25f, 0.25f}});
    rig.renderFrames(1);
    EXPECT_EQ(rig.render.previousInput(), (StereoFrame{0.5f, -0.5f}));
}

// A tape the render records into no longer holds a mark a save took; one it
// only plays does.
TEST(LooperRender, RecordingTakesTheTapesMarkAwayAndPlayingLeavesIt) {
    // The first buffer only plays, and both marks must survive it. The second one records into
    // track 0, so that tape loses its mark while track 1, playing in the same pass, keeps its own.
    Rig rig;
    const auto recorded = rig.addTape(0);
    const auto played = rig.addRampTape(1);
    const uint64_t recordedMark = recorded->markSamples();
    const uint64_t playedMark = played->markSamples();
    rig.set([](TransportState& t) {
        t.trackCount = 2;
        t.isPlaying = true;
    });
    rig.renderFrames(64);
    EXPECT_TRUE(recorded->holdsMark(recordedMark));
    rig.set([](TransportState& t) { t.isRecording = true; });
    rig.player->queue({{0.5f, -0.5f}});
    rig.renderFrames(64);
    EXPECT_FALSE(recorded->holdsMark(recordedMark));
    EXPECT_FALSE(recorded->isSilent());
    EXPECT_TRUE(played->holdsMark(playedMark));
}

// Tracks that are muted or have no tape, and every track while stopped, keep
// their meters; the others follow new peaks and decay per frame.
TEST(LooperRender, TrackMetersFollowOnlyTracksThatPlay) {
    // All meters start at 0.75, far above what the ramp can produce near frame 100, so the first
    // buffer shows pure decay on track 0 and no change on the muted track and the one without a
    // tape.
    Rig rig;
    rig.addRampTape(0);
    rig.addRampTape(1);
    rig.set([](TransportState& t) {
        t.trackCount = 3; // track 2 has no tape
        t.trackMuted.store(1, true);
        // clang-format off
        t.headPos = 99; t.isPlaying = true;
        t.trackVols.store(0, 2.0f);
        t.trackPans.store(0, 0.5f);
        for (int64_t track : {0, 1, 2}) {
            t.trackPeakL.store(track, 0.75f);
            t.trackPeakR.store(track, 0.75f);
        }
    });
    rig.renderFrames(1);
    // Frame 99 holds ±100 units: left at half balance, right in full.
    EXPECT_FLOAT_EQ(rig.transport.trackPeakL.load(0), 0.75f * 0.9995f);
    // With the meters back at 0 the next sample becomes the new peak instead of being hidden under
    // the decaying 0.75.
    rig.set([](TransportState& t) { t.trackPeakL.store(0, 0); t.trackPeakR.store(0, 0); });
    // clang-format on
    rig.renderFrames(1);
    // The head has moved to frame 100, which holds 101 units. Volume 2 doubles them, and the
    // balance of 0.5 to the right halves the left side only.
    EXPECT_FLOAT_EQ(rig.transport.trackPeakL.load(0), 0.5f * 2.0f * 101 * kUnit);
    EXPECT_FLOAT_EQ(rig.transport.trackPeakR.load(0), 2.0f * 101 * kUnit);
    for (int64_t track : {1, 2}) {
        EXPECT_EQ(rig.transport.trackPeakL.load(track), 0.75f);
        EXPECT_EQ(rig.transport.trackPeakR.load(track), 0.75f);
    }
    // A stopped transport freezes the meters: 64 more frames must not lower the value by even one
    // decay step.
    rig.set([](TransportState& t) { t.isPlaying = false; });
    const float before = rig.transport.trackPeakL.load(0);
    rig.renderFrames(64);
    EXPECT_EQ(rig.transport.trackPeakL.load(0), before);
}

// Each refused call must return before the render takes a transport snapshot or runs the
// instruments. The transport is left playing and recording, so a check that let a call through
// would move the head or write to the tape.
TEST(LooperRender, EntryChecksLeaveTapesAndHeadAlone) {
    Rig rig;
    const auto tape = rig.addTape(0);
    // clang-format off
    rig.set([](TransportState& t) { t.headPos = 500; t.isPlaying = t.isRecording = true; });
    // clang-format on
    rig.player->queue(std::vector<StereoFrame>(kMaxFrames + 1, {1, 1}));
    // Reads state that every accepted pass changes: the write end, the head, the rack's pass count
    // and the cached snapshot.
    auto untouched = [&] {
        return tape->writeEnd() == 0 && rig.transport.headPos == 500 &&
               rig.rack.renderPass() == 0 && !rig.render.cachedSnapshot();
    };
    RenderFlags flags = 0;

    // No output unit: the buffers are not touched.
    rig.render.setHasOutputUnit(false);
    // The value 7 is never rendered here, so it shows whether the output was written or cleared.
    std::fill(rig.outL.begin(), rig.outL.end(), 7.0f);
    EXPECT_EQ(rig.renderFrames(256), kRenderNoError);
    EXPECT_EQ(rig.outL[0], 7.0f);
    EXPECT_TRUE(untouched());
    rig.render.setHasOutputUnit(true);

    // Too many frames: every buffer silent, nothing recorded.
    std::vector<float> third(16, 7.0f);
    // clang-format off
    std::array<AudioBuffer, 3> three = {
        AudioBuffer{1, uint32_t(kMaxFrames * 4), rig.outL.data()},
        AudioBuffer{1, uint32_t(kMaxFrames * 4), rig.outR.data()},
        AudioBuffer{1, uint32_t(third.size() * 4), third.data()}};
    // clang-format on
    EXPECT_EQ(rig.render.render(flags, {}, kMaxFrames + 1, three), LooperRender::kTooManyFrames);
    EXPECT_EQ(rig.outL, std::vector<float>(kMaxFrames, 0.0f));
    // This buffer holds 16 samples, far fewer than the frames asked for. Silencing has to follow
    // each buffer's own byte size; using the frame count would write past its end.
    EXPECT_EQ(third, std::vector<float>(16, 0.0f));
    EXPECT_TRUE(untouched());

    // Fewer than two buffers, or one without data.
    std::array<AudioBuffer, 1> one = {AudioBuffer{1, 1024, rig.outL.data()}};
    EXPECT_EQ(rig.render.render(flags, {}, 256, one), kRenderNoError);
    // Two buffers are present, but the second has no data. The call reports no error and must do
    // no work.
    std::array<AudioBuffer, 2> hollow = {AudioBuffer{1, 1024, rig.outL.data()},
                                         AudioBuffer{1, 1024, nullptr}};
    EXPECT_EQ(rig.render.render(flags, {}, 256, hollow), kRenderNoError);
    EXPECT_TRUE(untouched());

    // The largest allowed buffer is accepted. The write end of 500 + 8,192 = 8,692 also shows that
    // the rig could record all along and that only the checks held it back.
    EXPECT_EQ(rig.renderFrames(kMaxFrames), kRenderNoError);
    EXPECT_EQ(tape->writeEnd(), 500 + kMaxFrames);
}

// A buffer of no frames is still a pass: both plug-in chains count it, the snapshot is kept and
// the bus meter takes its one decay step per buffer. The head does not move.
TEST(LooperRender, ZeroFramesStillRunTheStepsAfterTheFrameLoop) {
    Rig rig;
    rig.addTape(0);
    // clang-format off
    rig.set([](TransportState& t) { t.headPos = 7; t.isPlaying = true; t.busPeak = 1.0f; });
    // clang-format on
    EXPECT_EQ(rig.renderFrames(0), kRenderNoError);
    EXPECT_EQ(rig.inputChain.renderPass(), 1u);
    EXPECT_EQ(rig.outputChain.renderPass(), 1u);
    ASSERT_TRUE(rig.render.cachedSnapshot());
    EXPECT_EQ(rig.render.cachedSnapshot()->headPos, 7);
    EXPECT_FLOAT_EQ(rig.transport.busPeak, 0.9995f);
    EXPECT_EQ(rig.transport.headPos, 7);
}

// The second buffer finds nothing new on the bus, and the meter falls by one factor of 0.9995 for
// all 256 frames, unlike the input meter, which falls once per frame.
TEST(LooperRender, BusMeterTakesTheBuffersPeakAndDecaysPerBuffer) {
    Rig rig;
    test::BusWriter writer(rig.busName.c_str());
    writer.setActive(0, true);
    writer.writeRamp(0, 3); // ±1, ±2, ±3
    rig.renderFrames(256);
    EXPECT_EQ(rig.transport.busPeak, 3.0f);
    rig.renderFrames(256);
    EXPECT_FLOAT_EQ(rig.transport.busPeak, 3.0f * 0.9995f);
}

TEST(LooperRender, WithoutABusHostTheBusAddsNothing) {
    HalcyxBusReader noBus("/no/such/bus"); // the open fails: no host
    ASSERT_EQ(noBus.host(), nullptr);
    // Lends its transport, slots and chains to a second render, which differs only in its bus
    // reader. The rig's own render stays idle.
    Rig rig;
    // clang-format off
    LooperRender render({rig.transport, rig.slots, noBus, rig.rack, rig.inputChain,
                         rig.outputChain, rig.samplerReturn, rig.samplerSend},
                        // clang-format on
                        kMaxFrames);
    // The flag belongs to each render, so the one set in Rig's constructor does not count here.
    render.setHasOutputUnit(true);
    const auto tape = rig.addTape(0);
    rig.set([](TransportState& t) {
        t.isPlaying = t.isRecording = t.overwriteMode = t.busInputEnabled = true;
    });
    rig.player->queue({{0.5f, 0.5f}});
    auto buffers = stereoBuffers(rig.outL.data(), rig.outR.data(), 1);
    RenderFlags flags = 0;
    render.render(flags, {}, 1, buffers);
    EXPECT_EQ(tape->sample(0), 0.5f);
    EXPECT_EQ(rig.transport.busPeak, 0.0f);
}

// A change of tape speed starts the speed filters from rest.
TEST(LooperRender, SpeedFiltersStartFromRestAfterASpeedChange) {
    // The filters are charged at half speed, passed over for one frame at normal speed and used
    // again at double speed. Old state would change the first filtered sample.
    Rig rig;
    const auto tape = rig.addTape(0);
    rig.set([](TransportState& t) {
        // clang-format off
        t.tapeSpeed = TapeSpeed::half; t.isPlaying = t.isRecording = t.overwriteMode = true;
    });
    rig.player->queue(std::vector<StereoFrame>(64, {0.5f, 0.5f}));
    rig.renderFrames(64); // charges the filters
    rig.set([](TransportState& t) { t.tapeSpeed = TapeSpeed::normal; });
    rig.renderFrames(1);
    // Frame 1,000 lies beyond anything recorded so far, so sample 2000, its left side, comes from
    // this buffer alone.
    rig.set([](TransportState& t) { t.tapeSpeed = TapeSpeed::doubled; t.headPos = 1000; });
    // clang-format on
    rig.player->queue({{0.5f, 0.5f}});
    rig.renderFrames(1);
    EXPECT_FLOAT_EQ(tape->sample(2000), speedFiltered({{0.5f, 0.5f}})[0].left);
}

// Another thread that holds the transport lock, as a command does, until released.
class LockHolder {
public:
    // Returns only once the other thread holds the lock and has stored the head, so the caller can
    // count on the lock being busy from its next line on.
    LockHolder(TransportState& transport, int64_t headPos)
        : thread_([this, &transport, headPos] {
              std::lock_guard lock(transport);
              transport.headPos = headPos;
              held_ = true;
              while (!release_)
                  std::this_thread::yield();
          }) {
        while (!held_)
            std::this_thread::yield();
    }
    ~LockHolder() { release(); }
    // May be called more than once: after the first join the thread is no longer joinable. The
    // destructor calls it too, since destroying a joinable std::thread ends the program.
    void release() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    // Declared before the thread, and so initialised before it. The thread starts in the
    // constructor's initializer list and uses both flags at once.
    std::atomic<bool> held_{false}, release_{false};
    std::thread thread_;
};

// With the lock busy the render goes on from its own copy and skips the
// write-back; with no copy of its own it waits for the lock.
TEST(LooperRender, TakesTheTransportWithATryLockAndFallsBackOnItsOwnCopy) {
    Rig rig;
    rig.set([](TransportState& t) { t.isPlaying = true; });
    {
        // No copy of its own yet: the render waits for the lock.
        LockHolder holder(rig.transport, 5000);
        // Runs on its own thread because it may block on the lock, and this thread has to go on to
        // release it. If the lock is released first, the result is the same.
        std::thread waiting([&] { rig.renderFrames(256); });
        holder.release();
        waiting.join();
    }
    // 5,000 + 256: the render started from the head stored under the lock, not from 0.
    EXPECT_EQ(rig.render.cachedSnapshot()->headPos, 5256);
    EXPECT_EQ(rig.transport.headPos, 5256);

    // The copy from the last pass stands at 5,256, so the busy buffer advances it to 5,512 while
    // the transport keeps the 0 stored by the holder.
    LockHolder busy(rig.transport, 0);
    rig.renderFrames(256);
    EXPECT_EQ(rig.render.cachedSnapshot()->headPos, 5512);
    busy.release();
    // Read after release has joined the thread, so nothing else touches the head at this point.
    EXPECT_EQ(rig.transport.headPos, 0) << "the busy write-back was skipped";

    // The engine's stop clears the copy: the next buffer takes a fresh one.
    rig.render.clearCachedSnapshot();
    rig.renderFrames(256);
    // Counts from the transport's 0. A copy that had survived the clear would have put the head
    // beyond 5,512.
    EXPECT_EQ(rig.transport.headPos, 256);
}

TEST(LooperRender, CountsItsPassesSoThatReplacedTapesAreReleased) {
    Rig rig;
    // A weak pointer watches the tape without keeping it alive. The slots still hold it after it
    // is replaced, because a pass under way could be reading it.
    std::weak_ptr<TapeBuffer> old = rig.addRampTape(0);
    rig.set([](TransportState& t) { t.isPlaying = true; });
    rig.slots.renderWillStart();
    rig.addTape(0);
    rig.renderFrames(256);
    rig.slots.releaseRetired();
    // One pass after the replacement is not enough for the release; the second pass below is what
    // lets the old tape go.
    EXPECT_FALSE(old.expired());
    rig.renderFrames(256);
    rig.slots.releaseRetired();
    EXPECT_TRUE(old.expired());
}

// Fills every frame of a new tape in `slot` with one stereo value.
std::shared_ptr<TapeBuffer> addConstantTape(Rig& rig, int64_t slot, StereoFrame value) {
    // With the same value in every frame the expected mix does not depend on where the head is.
    auto tape = rig.addTape(slot);
    for (int64_t f = 0; f < tape->length(); ++f) {
        tape->setSample(2 * f, value.left);
        tape->setSample(2 * f + 1, value.right);
    }
    return tape;
}

// One row of the mix test. `arrange` may be null, which the loop checks before the call; it runs
// with the transport already locked.
struct MixCase {
    const char* name;
    std::vector<StereoFrame> tracks; // one constant tape per track
    std::function<void(TransportState&)> arrange;
    StereoFrame out;
};

TEST(LooperRender, MixesTracksWithBalanceAndSoftClip) {
    // Two tracks of 0.5 sum to 1 and come out as 0.9166667, while a single 0.5 passes the clip
    // unchanged. That is why the other cases stay at 0.5 or below and can be read as plain
    // products, such as 0.4 * 0.5 * 0.5 = 0.1.
    const MixCase cases[] = {
        // clang-format off
        {"two tracks of 0.5 clip to 0.9166667", {{0.5f, 0.5f}, {0.5f, 0.5f}}, nullptr,
         {0.9166667f, 0.9166667f}},
        {"pan -1 keeps the left and silences the right", {{0.5f, 0.5f}},
         [](TransportState& t) { t.trackPans.store(0, -1.0f); }, {0.5f, 0}},
        {"pan +0.5 keeps the right and halves the left", {{0.5f, 0.5f}},
         [](TransportState& t) { t.trackPans.store(0, 0.5f); }, {0.25f, 0.5f}},
        {"track volume and play volume", {{0.4f, -0.4f}},
         [](TransportState& t) { t.trackVols.store(0, 0.5f); t.playVol = 0.5f; }, {0.1f, -0.1f}},
        {"a muted track adds nothing", {{0.5f, 0.5f}, {0.25f, 0.25f}},
         [](TransportState& t) { t.trackMuted.store(0, true); }, {0.25f, 0.25f}},
        {"auto-attenuation off neither applies nor lowers the gain", {{0.5f, 0.5f}},
         [](TransportState& t) { t.fx.outputGain = 0.5f; }, {0.5f, 0.5f}},
        // clang-format on
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (size_t t = 0; t < c.tracks.size(); ++t)
            addConstantTape(rig, static_cast<int64_t>(t), c.tracks[t]);
        rig.set([&](TransportState& t) {
            t.trackCount = static_cast<int64_t>(c.tracks.size());
            t.isPlaying = true;
            if (c.arrange) c.arrange(t);
        });
        // Kept to show that the gain is neither used nor lowered while auto-attenuation is off,
        // even when a case sets it to 0.5.
        const float gainBefore = rig.transport.fx.outputGain;
        rig.renderFrames(2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_FLOAT_EQ(rig.outL[i], c.out.left);
            EXPECT_FLOAT_EQ(rig.outR[i], c.out.right);
        }
        EXPECT_EQ(rig.transport.fx.outputGain, gainBefore);
        EXPECT_FLOAT_EQ(rig.transport.peakOutL, std::fabs(c.out.left));
    }
}

// Tracks summing to 1.5 clip to 1, and the direct monitor adds 0.2: 1.2.
TEST(LooperRender, AutoAttenuationScalesToJustBelowFullScaleAndLowersTheGainForLater) {
    Rig rig;
    addConstantTape(rig, 0, {1.5f, 1.5f});
    rig.player->queue(std::vector<StereoFrame>(2, {0.2f, 0.2f}));
    rig.set([](TransportState& t) { t.isPlaying = t.fx.writeFX.autoAttenuate = true; });
    rig.renderFrames(2);
    // The frame sum of 1.2 exceeds full scale, so the gain becomes 0.98 / 1.2, about 0.817, and
    // brings this same frame to 0.98.
    const float first = 0.98f / 1.2f;
    EXPECT_FLOAT_EQ(rig.outL[0], 0.98f);
    // The second frame is mixed with the lowered gain and still exceeds 1.
    const float second = softClip(first * 1.5f) + 0.2f;
    ASSERT_GT(second, 1.0f);
    EXPECT_FLOAT_EQ(rig.outL[1], 0.98f);
    EXPECT_FLOAT_EQ(rig.transport.fx.outputGain, first * (0.98f / second));
}

TEST(LooperRender, SeekFadeIsSilentUntil64FramesRemainThenRampsIn) {
    for (int64_t fade : {int64_t{64}, int64_t{256}}) {
        SCOPED_TRACE(fade);
        Rig rig;
        addConstantTape(rig, 0, {0.5f, 0.5f});
        // clang-format off
        rig.set([&](TransportState& t) { t.isPlaying = true; t.seekFade = fade; });
        // clang-format on
        rig.renderFrames(300);
        int64_t zeros = 0;
        // `left` is the number of fade frames remaining. The gain is 0 while 64 or more remain,
        // 1/64 at 63, and 1 once the count reaches 0.
        for (int64_t i = 0; i < 300; ++i) {
            const int64_t left = std::max<int64_t>(fade - i, 0);
            const float gain = 1.0f - static_cast<float>(std::min<int64_t>(left, 64)) / 64.0f;
            EXPECT_FLOAT_EQ(rig.outL[i], 0.5f * gain) << i;
            zeros += rig.outL[i] == 0;
        }
        // A fade of 64 silences only frame 0. A fade of 256 silences frames 0 to 192, which is 193
        // = 256 - 63.
        EXPECT_EQ(zeros, fade - 63);
        EXPECT_EQ(rig.transport.seekFade, 0);
    }
}

// Nothing is on tape or queued, so the meter only decays, once in each of the 10 frames.
TEST(LooperRender, OutputMeterDecaysPerFrameWhilePlaying) {
    Rig rig;
    // clang-format off
    rig.set([](TransportState& t) { t.isPlaying = true; t.peakOutL = 1.0f; });
    // clang-format on
    rig.renderFrames(10);
    EXPECT_FLOAT_EQ(rig.transport.peakOutL, std::pow(0.9995f, 10.0f));
}

// While stopped: the processed input at monitor volume, no play volume and no
// fade, meters without decay, and the sampler's send holds the live input.
TEST(LooperRender, StoppedOutputIsTheInputAtMonitorVolume) {
    // The tape holds 0.5 and the play volume is 0.1, so either one leaking into the stopped output
    // would show: the expected left is just 0.4 * 0.5 = 0.2.
    Rig rig;
    addConstantTape(rig, 0, {0.5f, 0.5f});
    rig.player->queue(std::vector<StereoFrame>(4, {0.4f, -0.2f}));
    rig.set([](TransportState& t) {
        t.monVol = 0.5f;
        t.playVol = 0.1f;
        t.seekFade = 10;
        t.peakOutL = 0.9f;
    });
    rig.renderFrames(4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(rig.outL[i], 0.2f);
        EXPECT_FLOAT_EQ(rig.outR[i], -0.1f);
    }
    // Falls from 0.9 straight to the level of this buffer, where a decaying meter would still
    // stand near 0.9.
    EXPECT_FLOAT_EQ(rig.transport.peakOutL, 0.2f);
    EXPECT_FLOAT_EQ(rig.transport.peakOutR, 0.1f);
    // The countdown runs only while playing, so a pending fade waits for the next start.
    EXPECT_EQ(rig.transport.seekFade, 10);
    std::vector<float> sendL(4), sendR(4);
    rig.samplerSend.read(sendL.data(), sendR.data(), 4);
    EXPECT_EQ(sendL, std::vector<float>(4, 0.2f));
    EXPECT_EQ(sendR, std::vector<float>(4, -0.1f));
}

// One row of the monitor test. `arrange` receives the rig for adding tapes and the transport for
// everything else, as the lock is already held when it runs.
struct MonitorCase {
    const char* name;
    std::function<void(Rig&, TransportState&)> arrange;
    StereoFrame out;
};

// Input 0.4 on both sides, the active track 0 at volume 0.5 and no tape.
TEST(LooperRender, DirectMonitorGoesThroughTheActiveTrackWhenNotRecording) {
    // Volume 0.5 and balance 0.5 turn 0.4 into 0.1 left and 0.2 right. Track 5 does not exist
    // here, so the input passes at full level.
    const MonitorCase cases[] = {
        {"through the active track's volume and pan",
         // clang-format off
         [](Rig&, TransportState& t) { t.trackPans.store(0, 0.5f); }, {0.1f, 0.2f}},
        {"a muted active track silences it",
         [](Rig&, TransportState& t) { t.trackMuted.store(0, true); }, {0, 0}},
        {"no active track: unity", [](Rig&, TransportState& t) { t.activeTrack = 5; }, {0.4f, 0.4f}},
        {"while recording only the tape is heard (no tape: silence)",
         [](Rig&, TransportState& t) { t.isRecording = true; }, {0, 0}},
        // clang-format on
        {"while recording the tape carries it",
         [](Rig& r, TransportState& t) {
             // The input is written before the track is read in the same frame, so the new 0.4 is
             // heard at once at the track's volume, 0.4 * 0.5 = 0.2, and not a second time through
             // the monitor.
             r.addTape(0);
             t.isRecording = t.overwriteMode = true;
         },
         {0.2f, 0.2f}},
    };
    for (const MonitorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.player->queue({{0.4f, 0.4f}});
        rig.set([&](TransportState& t) {
            t.isPlaying = true;
            t.trackVols.store(0, 0.5f);
            c.arrange(rig, t);
        });
        rig.renderFrames(1);
        EXPECT_FLOAT_EQ(rig.outL[0], c.out.left);
        EXPECT_FLOAT_EQ(rig.outR[0], c.out.right);
    }
}

// The sampler hears the live input plus the active track clipped on its own,
// without the other tracks or the fade.
TEST(LooperRender, SendCarriesTheInputAndTheActiveTrackOnly) {
    // Track 0 is not the active one and must be missing from the send. The fade silences frame 0
    // of the output, while the send carries the full level, about 0.2 + 0.917 on the left.
    Rig rig;
    addConstantTape(rig, 0, {0.5f, 0.5f});
    addConstantTape(rig, 1, {1.0f, -1.0f});
    rig.player->queue({{0.2f, 0.2f}});
    rig.set([](TransportState& t) {
        t.trackCount = 2;
        t.activeTrack = 1;
        t.isPlaying = true;
        t.seekFade = 64;
    });
    rig.renderFrames(1);
    EXPECT_EQ(rig.outL[0], 0.0f);
    float sendL = 0, sendR = 0;
    rig.samplerSend.read(&sendL, &sendR, 1);
    EXPECT_FLOAT_EQ(sendL, 0.2f + softClip(1.0f));
    EXPECT_FLOAT_EQ(sendR, 0.2f - softClip(1.0f));
}

// Keeps everything pushed to it, in order, together with the host time and sample rate of the last
// push.
class RecordingLanSender final : public LanSender {
public:
    void push(const float* left, const float* right, int64_t frames, uint64_t hostTime,
              double sampleRate) override {
        // Growing these vectors allocates, so a test that counts allocations has to reserve their
        // space beforehand.
        pushed.insert(pushed.end(), left, left + frames);
        pushedRight.insert(pushedRight.end(), right, right + frames);
        lastHostTime = hostTime;
        lastSampleRate = sampleRate;
    }
    void pause() override {}
    void resume() override {}
    LanSenderStatus status() const override { return {}; }

    std::vector<float> pushed, pushedRight;
    uint64_t lastHostTime = 0;
    double lastSampleRate = 0;
};

TEST(LooperRender, FinishedBufferGoesToTheRelayRingAndTheLanSender) {
    Rig rig;
    addConstantTape(rig, 0, {0.25f, -0.25f});
    rig.set([](TransportState& t) { t.isPlaying = true; });
    RelayRing ring(2048);
    RecordingLanSender sender;
    rig.render.setRelayRing(&ring);
    rig.render.setLanSender(&sender);
    auto buffers = stereoBuffers(rig.outL.data(), rig.outR.data(), 8);
    RenderFlags flags = 0;
    // Called directly because renderFrames passes an empty timestamp, and the host time has to
    // reach the sender.
    rig.render.render(flags, AudioTimeStamp{.hostTime = 1234}, 8, buffers);

    std::vector<float> stage(16);
    // The ring hands out interleaved frames, so 8 frames fill the 16 floats of `stage`.
    ASSERT_TRUE(ring.drainChunk(stage, 8));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(stage[2 * k], 0.25f);
        EXPECT_EQ(stage[2 * k + 1], -0.25f);
    }
    EXPECT_EQ(sender.pushed, std::vector<float>(8, 0.25f));
    EXPECT_EQ(sender.pushedRight, std::vector<float>(8, -0.25f));
    EXPECT_EQ(sender.lastHostTime, 1234u);
    EXPECT_EQ(sender.lastSampleRate, 48000);
}

// An instrument that runs a change between the render's snapshot and its
// write-back, the way a command on another thread can.
class MidBufferCommand final : public RenderBlock {
public:
    explicit MidBufferCommand(std::function<void()> command) : command_(std::move(command)) {}
    RenderStatus render(RenderFlags&, const AudioTimeStamp&, uint32_t, int64_t, AudioBufferList,
                        PullInputBlock*) override {
        // The command is moved out before it runs, so it runs in the first pass only. It locks the
        // transport from within the render, which therefore must not hold that lock while
        // instruments play.
        if (command_) std::exchange(command_, nullptr)();
        return kRenderNoError;
    }

private:
    std::function<void()> command_;
};

// The first buffer moves the head from 100 to 116. The second would write back 132, but the seek
// made in the middle of it has to stand.
TEST(LooperRender, ACommandBetweenSnapshotAndWriteBackIsNotUndone) {
    Rig rig;
    // clang-format off
    rig.set([](TransportState& t) { t.isPlaying = true; t.headPos = 100; });
    rig.renderFrames(16);
    rig.rack.loadSlot(1, std::make_shared<MidBufferCommand>([&] {
        rig.set([](TransportState& t) { t.headPos = 5000; t.startSeekFade(); });
    }), nullptr, "seek");
    rig.renderFrames(16);
    // The 16 frames of the buffer in which the seek came are not added to the new position, nor
    // taken from the new fade.
    EXPECT_EQ(rig.transport.headPos, 5000);
    EXPECT_EQ(rig.transport.seekFade, 64);
    EXPECT_EQ(rig.render.cachedSnapshot()->headPos, 5000) << "the render takes the seek too";
    rig.renderFrames(16);
    // The next buffer starts at the seek: 5,000 + 16, with 64 - 16 fade frames left.
    EXPECT_EQ(rig.transport.headPos, 5016);
    EXPECT_EQ(rig.transport.seekFade, 48);
}

TEST(LooperRender, ASkippedWriteBackLosesNoProgressAndYieldsToLaterCommands) {
    Rig rig;
    rig.set([](TransportState& t) { t.isPlaying = true; t.headPos = 100; });
    // clang-format on
    rig.renderFrames(16);
    {
        // 116 is where the first buffer left the head, so storing it moves nothing. The render
        // advances its own copy to 132 and cannot write it back.
        LockHolder busy(rig.transport, 116); // holds the head where it is
        rig.renderFrames(16);
    }
    EXPECT_EQ(rig.transport.headPos, 116);
    rig.renderFrames(16);
    // 116 plus the 16 skipped frames plus 16 more. Starting again from the transport's 116 would
    // give 132 and play a stretch twice.
    EXPECT_EQ(rig.transport.headPos, 148) << "the skipped buffer's progress is kept";
    {
        // Here the head really moves while the write-back is blocked, so the next buffer starts at
        // 7,000 and drops the render's own position.
        LockHolder seek(rig.transport, 7000); // a seek made while the lock is busy
        rig.renderFrames(16);
    }
    rig.renderFrames(16);
    EXPECT_EQ(rig.transport.headPos, 7016) << "the seek wins over the render's copy";
}

// A command made between the render's snapshot and its write-back, on
// another thread that holds the transport lock until after the write-back,
// so that the write-back of that buffer is skipped.
class CommandHeldOverWriteBack final : public RenderBlock {
public:
    CommandHeldOverWriteBack(TransportState& transport,
                             std::function<void(TransportState&)> command)
        : transport_(transport), command_(std::move(command)) {}
    ~CommandHeldOverWriteBack() override { release(); }
    RenderStatus render(RenderFlags&, const AudioTimeStamp&, uint32_t, int64_t, AudioBufferList,
                        PullInputBlock*) override {
        // The thread stays joinable until release, so further passes before that do not start the
        // command again.
        if (!command_ || thread_.joinable()) return kRenderNoError;
        thread_ = std::thread([this] {
            std::lock_guard lock(transport_);
            command_(transport_);
            held_ = true;
            while (!release_)
                std::this_thread::yield();
        });
        // Waits until the command has been applied under the lock, which places it after the
        // snapshot and before the write-back. The render must not hold the lock at this point, or
        // the wait would never end.
        while (!held_)
            std::this_thread::yield();
        return kRenderNoError;
    }
    void release() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    TransportState& transport_;
    std::function<void(TransportState&)> command_;
    std::atomic<bool> held_{false}, release_{false};
    std::thread thread_;
};

// One row: the same command is given before a buffer and again during it, and the remaining fields
// describe the transport 4 frames later.
struct RepeatedCommandCase {
    const char* name;
    // The first command, rendered with a write-back; the second, the same
    // values again, made during the next buffer whose write-back is skipped.
    std::function<void(TransportState&)> command;
    int64_t headAfter; // after the 4 frames that follow the second command
    bool playingAfter;
    int64_t seekFadeAfter;
};

// The render compares revisions, not values: a command that sets what the
// transport already held still wins over the render's own copy.
TEST(LooperRender, RepeatedValueCommandsBeforeASkippedWriteBackAreKept) {
    // Comparing values would miss the second seek: head 5,000 and fade 64 are what the snapshot
    // already held, so the render would go on from its own 5,016.
    const auto seek = [](TransportState& t) {
        t.headPos = 5000;
        t.startSeekFade();
    };
    // A one-shot section from 100 to 108: it ends inside the next buffer.
    const auto trigger = [](TransportState& t) {
        t.headPos = 100;
        t.startSeekFade();
        t.oneShotEnd = 108;
        t.isPlaying = true;
    };
    const RepeatedCommandCase cases[] = {
        {"second seek to the same place", seek, 5004, true, 60},
        {"section retriggered after it ended", trigger, 104, true, 60},
    };
    for (const RepeatedCommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.set([](TransportState& t) { t.isPlaying = true; });
        rig.set(c.command);
        // Held here as well as in the rack, so that the test can release the lock after the render
        // has returned.
        auto held = std::make_shared<CommandHeldOverWriteBack>(rig.transport, c.command);
        rig.rack.loadSlot(1, held, nullptr, "command");
        // In the retrigger case the render's own copy passes 108 after 8 frames and stops, while
        // the transport holds a section that has just started again at 100.
        rig.renderFrames(16);
        held->release();
        // After release the thread is no longer joinable, so another pass would give the command
        // once more. Unloading the slot keeps it at two.
        rig.rack.unloadSlot(1);
        rig.renderFrames(4);
        EXPECT_EQ(rig.transport.headPos, c.headAfter);
        EXPECT_EQ(rig.transport.isPlaying, c.playingAfter);
        EXPECT_EQ(rig.transport.seekFade, c.seekFadeAfter);
    }
}

// An input-chain plug-in that returns NaN.
class NaNEffect final : public RenderBlock {
public:
    // Writes its output without pulling its input, so nothing but NaN leaves the chain.
    RenderStatus render(RenderFlags&, const AudioTimeStamp&, uint32_t frames, int64_t,
                        AudioBufferList output, PullInputBlock*) override {
        std::fill_n(output[0].data, frames, std::nanf(""));
        std::fill_n(output[1].data, frames, std::nanf(""));
        return kRenderNoError;
    }
};

// One source of bad samples. `cure` takes away what would go on producing them; it is empty where
// the bad frames are used up by the poisoned buffer itself.
struct PoisonCase {
    const char* name;
    std::function<void(Rig&)> poison;
    std::function<void(Rig&)> cure;
};

std::vector<float> tapeSamples(const TapeBuffer& tape, int64_t from, int64_t frames) {
    std::vector<float> samples;
    for (int64_t i = 2 * from; i < 2 * (from + frames); ++i)
        samples.push_back(tape.sample(i));
    return samples;
}

// Garbage from a plug-in, an instrument or another program costs that buffer
// only: the tape and the meters stay finite, and the next clean take through
// tone loss is the one a fresh render records.
TEST(LooperRender, NonFiniteSamplesNeverReachATapeAMeterOrAnEffect) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    const PoisonCase cases[] = {
        {"instrument",
         [&](Rig& rig) {
             rig.player->queue(std::vector<StereoFrame>(64, {nan, inf}));
         },
         [](Rig&) {}},
        {"input plug-in",
         [](Rig& rig) { rig.inputChain.loadSlot(0, std::make_shared<NaNEffect>(), "nan"); },
         [](Rig& rig) { rig.inputChain.unloadSlot(0); }},
        {"bus writer",
         [&](Rig& rig) {
             // The two writes of 32 frames fill the 64-frame buffer, one half with NaN and the
             // other with infinities of opposite sign.
             test::BusWriter writer(rig.busName.c_str());
             writer.setActive(0, true);
             writer.write(0, 32, nan, nan);
             writer.write(0, 32, inf, -inf);
         },
         [](Rig&) {}},
        {"runtime-effect parameter",
         [&](Rig& rig) {
             // Puts the same bad parameters into an input and an output effect, so both places
             // where runtime effects run are covered.
             rig.set([&](TransportState& t) {
                 t.fx.inputFX.slot0 = {.effect = FXSlotEffect::delay,
                                       .params0 = FXSlotParams{nan, nan, nan}};
                 t.fx.outputFX.slot0 = t.fx.inputFX.slot0;
             });
         },
         [](Rig& rig) {
             rig.set([](TransportState& t) { t.fx.inputFX.slot0 = t.fx.outputFX.slot0 = {}; });
         }},
    };
    // Records at frame 1,000, clear of the poisoned buffer's frames 0 to 63, so the overdub lands
    // on silence in both rigs. Tone loss is on because state left in it would change the take.
    const auto cleanTake = [](Rig& rig) {
        rig.set([](TransportState& t) {
            t.headPos = 1000;
            t.isPlaying = t.isRecording = true;
            t.fx.writeFX.toneLoss.enabled = true;
        });
        std::vector<StereoFrame> take;
        for (int k = 0; k < 64; ++k)
            take.push_back({0.01f * static_cast<float>(k % 7), -0.02f * static_cast<float>(k % 5)});
        rig.player->queue(take);
        rig.renderFrames(64);
        return tapeSamples(*rig.slots.tape(0), 1000, 64);
    };
    // The reference take comes from a rig that never saw a bad sample.
    Rig fresh;
    fresh.addTape(0);
    const std::vector<float> expected = cleanTake(fresh);

    for (const PoisonCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto tape = rig.addTape(0);
        rig.set([](TransportState& t) {
            t.isPlaying = t.isRecording = true;
            t.fx.writeFX.toneLoss.enabled = true;
        });
        c.poison(rig);
        rig.renderFrames(64);
        // Checks the whole tape, not just the 64 frames at the head, so a stray write elsewhere
        // would be found too.
        for (int64_t i = 0; i < tape->count(); ++i)
            ASSERT_TRUE(std::isfinite(tape->sample(i))) << "sample " << i;
        for (float meter : {rig.transport.peakInL, rig.transport.peakInR, rig.transport.peakOutL,
                            rig.transport.peakOutR, rig.transport.busPeak,
                            rig.transport.trackPeakL.load(0), rig.transport.trackPeakR.load(0)})
            EXPECT_TRUE(std::isfinite(meter));
        for (int k = 0; k < 64; ++k)
            ASSERT_TRUE(std::isfinite(rig.outL[k]) && std::isfinite(rig.outR[k]));
        c.cure(rig);
        // Compared exactly, without tolerance: a small remainder in an effect's state would show,
        // and a NaN would fail because it equals nothing.
        EXPECT_EQ(cleanTake(rig), expected);
    }
}

// Meters decay towards the subnormal range; they read exactly 0 well before.
TEST(LooperRender, MetersSettleOnExactlyZeroInSilence) {
    Rig rig;
    auto tape = rig.addTape(0);
    for (int64_t i = 0; i < 256; ++i)
        tape->setSample(i, 0.9f);
    // All 256 tracks share one tape, which works because this test only plays.
    for (int64_t t = 1; t < 256; ++t)
        rig.slots.install(t, tape);
    rig.set([](TransportState& t) {
        t.trackCount = 256;
        t.isPlaying = true;
    });
    rig.player->queue(std::vector<StereoFrame>(128, {0.9f, 0.9f}));
    rig.renderFrames(128);
    // Makes sure that the last track was metered at all; otherwise the zeros below would prove
    // nothing.
    ASSERT_GT(rig.transport.trackPeakL.load(255), 0.5f);
    // The loud frames are not heard again.
    rig.set([](TransportState& t) { loop(t, 128, kTapeLength); });
    // 937 buffers of 256, or 239,872 frames. That is longer than the tape, so without the loop the
    // transport would stop and freeze the meters. Decay alone would not reach 0: in the subnormal
    // range a tiny value times 0.9995 rounds back to itself, so the meters need a cut-off.
    for (int i = 0; i < 5 * 48000 / 256; ++i)
        rig.renderFrames(256);
    for (int64_t t = 0; t < 256; ++t) {
        ASSERT_EQ(rig.transport.trackPeakL.load(t), 0.0f) << "track " << t;
        ASSERT_EQ(rig.transport.trackPeakR.load(t), 0.0f) << "track " << t;
    }
    for (float meter : {rig.transport.peakInL, rig.transport.peakInR, rig.transport.peakOutL,
                        rig.transport.peakOutR})
        EXPECT_EQ(meter, 0.0f);
}

// 256 tracks with windows and cells, recording at double speed with every
// write stage, input and output effect, both plug-in chains, the relay ring
// and the LAN sender on: a pass allocates nothing.
TEST(LooperRender, RenderPassAllocatesNothing) {
    Rig rig;
    rig.addTape(0);
    // The other 255 slots share track 0's tape, so every track has something to read without 256
    // tapes in memory.
    for (int64_t t = 1; t < 256; ++t)
        rig.slots.install(t, rig.slots.tape(0));
    rig.set([](TransportState& t) {
        t.trackCount = 256;
        loop(t, 0, 48'000);
        window(t, 100, 1000);
        t.cellRefOffset.store(3, 2, 77);
        t.isPlaying = t.isRecording = t.linearInterp = true;
        t.tapeSpeed = TapeSpeed::doubled;
        for (WriteFXKind kind : kAllWriteFXKinds)
            t.fx.writeFX.stage(kind).enabled = true;
        t.fx.inputFX = {.slot0 = {.effect = FXSlotEffect::hall, .stage = 1},
                        .slot1 = {.effect = FXSlotEffect::chorus, .stage = 2},
                        .slot2 = {.effect = FXSlotEffect::delay}};
    });
    rig.set([](TransportState& t) {
        t.fx.writeFX.autoAttenuate = true;
        t.seekFade = 256;
        t.fx.outputFX = {.slot0 = {.effect = FXSlotEffect::hall, .stage = 1},
                         .slot1 = {.effect = FXSlotEffect::flanger, .stage = 1},
                         .slot2 = {.effect = FXSlotEffect::wobble, .stage = 1}};
    });
    rig.inputChain.loadSlot(0, std::make_shared<Doubler>(), "double");
    rig.outputChain.loadSlot(0, std::make_shared<Doubler>(), "double");
    RelayRing ring(2048);
    RecordingLanSender sender;
    // Room for 262,144 frames, more than the 1,001 * 256 = 256,256 that are pushed. Otherwise the
    // test sender's own growth would be counted.
    sender.pushed.reserve(1024 * 256);
    sender.pushedRight.reserve(1024 * 256);
    rig.render.setRelayRing(&ring);
    rig.render.setLanSender(&sender);
    // Enough input for the whole run, so that the instrument is never silent while the passes are
    // counted.
    rig.player->queue(std::vector<StereoFrame>(1024 * 256, {0.1f, 0.1f}));
    rig.samplerReturn.write(rig.outL.data(), rig.outR.data(), 256);
    rig.renderFrames(256); // the effects reset on their first frame
    // Created after the setup and the first pass, so the count covers only the 1,000 passes that
    // follow.
    test::AllocationCounter allocations;
    for (int i = 0; i < 1000; ++i)
        rig.renderFrames(256);
    EXPECT_EQ(allocations.count(), 0);
}

} // namespace
} // namespace kr
