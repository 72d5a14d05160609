/*
 * Checks two containers of plug-in slots: an effect chain that processes a stereo buffer in place,
 * slot after slot, and an instrument rack that adds its instruments to the buffer. Small test
 * blocks take the place of plug-ins; a shared base notes the render arguments and passes on to the
 * arithmetic of each block, so sample values reveal which slots ran and in what order. Unloading
 * waits for render passes, so a fixture replaces the sleep with a callback that can render on the
 * same thread, which makes the waits countable. One test repeats the unload against a real render
 * thread.
 */
#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kr {
namespace {

using std::chrono::microseconds;

// Given to the containers as their frame capacity and used to size the input buffers of Affine, so
// a render in these tests must stay at or below it.
constexpr int64_t kSlotMaxFrames = 512;

// Whether a test block has been destroyed, outliving the block itself.
struct Lifetime {
    // Atomic, so a test can read it whichever thread drops the last reference to the block.
    std::atomic<bool> released{false};
};

// A test plug-in: counts its renders, notes its arguments, and says when it is
// destroyed.
class TestBlock : public RenderBlock {
public:
    ~TestBlock() override {
        // Tests copy the lifetime pointer before they move the block into a slot; the flag can
        // then be read after the block is gone.
        if (lifetime) lifetime->released = true;
    }
    RenderStatus render(RenderFlags& flags, const AudioTimeStamp& timestamp, uint32_t frames,
                        int64_t outputBus, AudioBufferList output,
                        PullInputBlock* pullInput) final {
        // The arguments are noted before renderInto runs, because the derived blocks pass
        // lastTimestamp on when they pull.
        ++renders;
        lastTimestamp = timestamp;
        lastBus = outputBus;
        lastFlags = flags;
        lastPullInput = pullInput;
        // Each buffer must arrive with its exact byte size, 1024 for 256 frames. A mismatch
        // returns an error, which then shows up in the tests as a block without effect.
        for (const AudioBuffer& buffer : output)
            if (buffer.byteSize != frames * sizeof(float)) return -2;
        return renderInto(frames, output, pullInput);
    }

    std::shared_ptr<Lifetime> lifetime = std::make_shared<Lifetime>();
    // Atomic because a render may run on another thread. The notes below are plain fields, to be
    // read when no render is running.
    std::atomic<int> renders{0};
    AudioTimeStamp lastTimestamp;
    // Starts at a value no test expects, as lastFlags does, so a check for 0 cannot pass unless a
    // render has happened.
    int64_t lastBus = -1;
    RenderFlags lastFlags = 99;
    PullInputBlock* lastPullInput = nullptr;

protected:
    virtual RenderStatus renderInto(uint32_t frames, AudioBufferList output,
                                    PullInputBlock* pullInput) = 0;
};

// An effect that clears its output, pulls its input and applies y = x × gain + offset.
class Affine final : public TestBlock {
public:
    Affine(float gain, float offset) : gain_(gain), offset_(offset) {}

private:
    RenderStatus renderInto(uint32_t frames, AudioBufferList output,
                            PullInputBlock* pullInput) override {
        // Clearing before the pull shows that the input is a separate copy. If the pull read from
        // the output buffers, x would be 0 and the result would be the bare offset.
        for (AudioBuffer& buffer : output)
            std::fill_n(buffer.data, frames, 0.0f);
        std::array<AudioBuffer, 2> input{AudioBuffer{1, 0, inL_.data()},
                                         AudioBuffer{1, 0, inR_.data()}};
        RenderFlags flags = 0;
        if (pullInput->pull(flags, lastTimestamp, frames, 0, input) != kRenderNoError) return -3;
        for (size_t c = 0; c < 2; ++c)
            for (uint32_t k = 0; k < frames; ++k)
                output[c].data[k] = input[c].data[k] * gain_ + offset_;
        return kRenderNoError;
    }

    float gain_, offset_;
    // Allocated once so that rendering allocates nothing. inR_ is copied from inL_, which must
    // therefore stay declared first.
    std::vector<float> inL_ = std::vector<float>(kSlotMaxFrames), inR_ = inL_;
};

// A unit that scribbles over its output and then fails.
class Failing final : public TestBlock {
    RenderStatus renderInto(uint32_t frames, AudioBufferList output, PullInputBlock*) override {
        // A container that kept the output of a failed render would let 99 through into the
        // samples the tests compare.
        for (AudioBuffer& buffer : output)
            std::fill_n(buffer.data, frames, 99.0f);
        return -50;
    }
};

// An instrument that adds a constant to whatever its output buffers hold.
class Tone final : public TestBlock {
public:
    explicit Tone(float level) : level_(level) {}

private:
    RenderStatus renderInto(uint32_t frames, AudioBufferList output, PullInputBlock*) override {
        // Adding instead of assigning makes leftovers visible: a buffer that was not cleared
        // yields more than level_.
        for (AudioBuffer& buffer : output)
            for (uint32_t k = 0; k < frames; ++k)
                buffer.data[k] += level_;
        return kRenderNoError;
    }
    float level_;
};

// Two ramps of different slope and sign, so swapped channels or shifted frames change the values.
// Two objects of the same length start out equal; tests process one and keep the other as the
// reference.
struct Stereo {
    explicit Stereo(int64_t frames) : left(frames), right(frames) {
        for (int64_t k = 0; k < frames; ++k) {
            left[k] = 0.01f * static_cast<float>(k);
            right[k] = -0.02f * static_cast<float>(k);
        }
    }
    std::vector<float> left, right;
};

const AudioTimeStamp kTime{.sampleTime = 4096, .hostTime = 123456789};

// Slots 2, 4 and 7 stay empty. At frame 100 the left input is 1.0: doubled to 2, kept at 2 by the
// failing slot, raised to 3, kept by the bypassed slot, tripled to 9. With slot 5 active the
// result is 3 × 10 × 3 = 90.
TEST(AUEffectChain, RunsItsSlotsInOrderAndPassesAFailingSlotThrough) {
    AUEffectChain chain(kSlotMaxFrames);
    auto doubler = std::make_shared<Affine>(2.0f, 0.0f);
    auto failing = std::make_shared<Failing>();
    auto plusOne = std::make_shared<Affine>(1.0f, 1.0f);
    auto tenfold = std::make_shared<Affine>(10.0f, 0.0f);
    auto triple = std::make_shared<Affine>(3.0f, 0.0f);
    chain.loadSlot(0, doubler, "double");
    chain.loadSlot(1, failing, "failing");
    chain.loadSlot(3, plusOne, "plus one");
    chain.loadSlot(5, tenfold, "tenfold");
    chain.loadSlot(6, triple, "triple");
    chain.setBypass(5, true);

    Stereo in(256), buf(256);
    chain.process(buf.left.data(), buf.right.data(), 256, kTime);
    for (int64_t k = 0; k < 256; ++k) {
        ASSERT_FLOAT_EQ(buf.left[k], (in.left[k] * 2 + 1) * 3) << k;
        ASSERT_FLOAT_EQ(buf.right[k], (in.right[k] * 2 + 1) * 3) << k;
    }
    EXPECT_EQ(failing->renders, 1) << "a failing slot is tried";
    EXPECT_EQ(tenfold->renders, 0);
    // The count goes up once per process call, not once per slot.
    EXPECT_EQ(chain.renderPass(), 1u);
    EXPECT_EQ(triple->lastTimestamp, kTime);
    EXPECT_EQ(triple->lastBus, 0);
    EXPECT_EQ(triple->lastFlags, 0u);

    chain.setBypass(5, false);
    // Processing overwrote the buffer, so the second run needs a fresh ramp.
    buf = Stereo(256);
    chain.process(buf.left.data(), buf.right.data(), 256, kTime);
    EXPECT_FLOAT_EQ(buf.left[100], (in.left[100] * 2 + 1) * 10 * 3);
    EXPECT_EQ(failing->renders, 2) << "and tried again with the next buffer";
}

// The loaded effect would turn each sample into 5 if it ran. The pass must count even so, because
// unloading waits on that count and would otherwise sit out its full limit while audio is running.
TEST(AUEffectChain, LeavesTheSignalAloneWithoutActiveSlotsAndStillCountsThePass) {
    AUEffectChain chain(kSlotMaxFrames);
    chain.loadSlot(2, std::make_shared<Affine>(0.0f, 5.0f), "bypassed");
    chain.setBypass(2, true);
    Stereo in(128), buf(128);
    chain.process(buf.left.data(), buf.right.data(), 128, kTime);
    EXPECT_EQ(buf.left, in.left);
    EXPECT_EQ(buf.right, in.right);
    EXPECT_EQ(chain.renderPass(), 1u);
}

// Pulls its input through a list it was given and leaves its output alone.
class PullProbe final : public TestBlock {
public:
    // Inside the parentheses, list is the parameter, not the member. The probe owns its copy of
    // the descriptors, while their data pointers still lead to the test's vectors.
    explicit PullProbe(std::vector<AudioBuffer> list) : list(std::move(list)) {}
    uint32_t request = 0; // frames asked for; 0: the frames of the render
    std::vector<AudioBuffer> list;

private:
    RenderStatus renderInto(uint32_t frames, AudioBufferList, PullInputBlock* pullInput) override {
        RenderFlags flags = 0;
        // Asks for bus 1, where Affine asks for bus 0; the tests expect the dry signal from
        // either.
        return pullInput->pull(flags, lastTimestamp, request ? request : frames, 1, list);
    }
};

// The target vectors hold 612 samples of 7.0, a value the 64-frame ramps never reach, so untouched
// samples can be told from delivered ones.
TEST(AUEffectChain, PullInputHandsEachRequestedBufferTheDryCopy) {
    constexpr float kMarker = 7.0f;
    struct Case {
        const char* what;
        int buffers;
        bool rightData;
        uint32_t request;
        uint32_t delivered;
    };
    // In the last case 612 frames are requested and 512 delivered, although the render itself
    // covers 64: the limit is the capacity of the dry copy, not the length of the current buffer.
    const Case cases[] = {
        {"two buffers", 2, true, 0, 64},
        {"one buffer gets the left side", 1, true, 0, 64},
        {"a buffer without data is skipped", 2, false, 0, 64},
        {"a request beyond the dry copy gets what it holds", 2, true, kSlotMaxFrames + 100,
         kSlotMaxFrames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> left(kSlotMaxFrames + 100, kMarker), right(left);
        std::vector<AudioBuffer> list{AudioBuffer{1, 0, left.data()}};
        if (c.buffers == 2) list.push_back(AudioBuffer{1, 0, c.rightData ? right.data() : nullptr});
        auto probe = std::make_shared<PullProbe>(list);
        probe->request = c.request;
        AUEffectChain chain(kSlotMaxFrames);
        chain.loadSlot(4, probe, "probe");

        Stereo in(64), buf(64);
        chain.process(buf.left.data(), buf.right.data(), 64, kTime);
        ASSERT_EQ(probe->renders, 1);
        for (uint32_t k = 0; k < 64; ++k) {
            ASSERT_EQ(left[k], in.left[k]) << k;
            // The right vector keeps its marker both when the list has one buffer and when the
            // second buffer has no data pointer.
            ASSERT_EQ(right[k], c.buffers == 2 && c.rightData ? in.right[k] : kMarker) << k;
        }
        EXPECT_EQ(left[c.delivered], kMarker) << "nothing beyond the frames delivered";
        // The pull writes the byte size itself: 2048 for the 512 frames delivered, not 2448 for
        // the 612 requested. A buffer without data reports 0. The sizes are read from the probe's
        // list because the local one is a separate copy.
        EXPECT_EQ(probe->list[0].byteSize, c.delivered * sizeof(float));
        if (c.buffers == 2) {
            EXPECT_EQ(probe->list[1].byteSize, c.rightData ? c.delivered * sizeof(float) : 0);
        }
        EXPECT_EQ(buf.left, in.left) << "the probe leaves its output as it found it";
    }
}

TEST(AUEffectChain, IgnoresSlotIndicesOutOfRange) {
    AUEffectChain chain(kSlotMaxFrames);
    auto block = std::make_shared<Affine>(0.0f, 0.0f);
    // Loading, bypassing, unloading and reading must each tolerate a bad index, and reading one
    // gives an empty slot.
    for (int64_t index : {-1, 8, 100}) {
        chain.loadSlot(index, block, "nowhere");
        chain.setBypass(index, true);
        chain.unloadSlot(index);
        EXPECT_EQ(chain.slot(index).renderBlock, nullptr);
    }
    Stereo in(32), buf(32);
    chain.process(buf.left.data(), buf.right.data(), 32, kTime);
    EXPECT_EQ(buf.left, in.left);
    EXPECT_EQ(block->renders, 0);
    // Walking the valid slots shows that no bad index was clamped or wrapped onto a real one, such
    // as -1 landing in slot 0.
    for (int64_t i = 0; i < AUEffectChain::kSlotCount; ++i)
        EXPECT_FALSE(chain.slot(i).renderBlock);
}

// A chain whose grace wait sleeps through a stand-in: each sleep is noted and,
// while the render "runs", one render pass happens during it.
class GraceWait : public ::testing::Test {
protected:
    // The callback looks up onSleep at each sleep, so a test may set it after the chain is built.
    // It captures the fixture, which outlives the containers local to a test body.
    RenderPassGrace grace() {
        return RenderPassGrace([this](microseconds time) {
            sleeps.push_back(time);
            if (onSleep) onSleep();
        });
    }
    void renderDuringSleeps(AUEffectChain& chain) {
        onSleep = [&chain, this] { chain.process(buf.left.data(), buf.right.data(), 64, kTime); };
    }

    std::vector<microseconds> sleeps;
    // Left empty, it models a stopped render: sleeps are noted but no pass happens.
    std::function<void()> onSleep;
    Stereo buf{64};
};

// The block is moved in, so the chain holds the last reference. The flag is read at the start of
// each sleep, before that sleep's pass; the second false therefore means that one finished pass is
// not enough to release the block. The bypass shows that passes count without the slot rendering.
TEST_F(GraceWait, UnloadReleasesTheBlockOnceTwoRenderPassesHaveRun) {
    AUEffectChain chain(kSlotMaxFrames, grace());
    auto block = std::make_shared<Affine>(1.0f, 0.0f);
    auto lifetime = block->lifetime;
    chain.loadSlot(3, std::move(block), "effect");
    chain.setBypass(3, true);
    std::vector<bool> releasedDuringSleeps;
    onSleep = [&] {
        releasedDuringSleeps.push_back(lifetime->released);
        chain.process(buf.left.data(), buf.right.data(), 64, kTime);
    };

    chain.unloadSlot(3);
    EXPECT_EQ(sleeps, (std::vector<microseconds>{microseconds(500), microseconds(500)}));
    EXPECT_EQ(releasedDuringSleeps, (std::vector<bool>{false, false}));
    EXPECT_TRUE(lifetime->released);
    EXPECT_EQ(chain.renderPass(), 2u);
    const AUEffectChain::Slot empty = chain.slot(3);
    EXPECT_EQ(empty.renderBlock, nullptr);
    // Unloading also clears the bypass, so it does not carry over to whatever is loaded next.
    EXPECT_FALSE(empty.bypass);
    EXPECT_EQ(empty.name, "");
}

// With no passes the wait is bounded at 200 × 500 µs, or 100 ms, after which the block is released
// anyway. Without a limit, unloading would hang whenever audio is stopped.
TEST_F(GraceWait, UnloadGivesUpAfter200SleepsWhenTheRenderIsStopped) {
    AUEffectChain chain(kSlotMaxFrames, grace());
    auto block = std::make_shared<Affine>(1.0f, 0.0f);
    auto lifetime = block->lifetime;
    chain.loadSlot(0, std::move(block), "effect");
    chain.unloadSlot(0);
    EXPECT_EQ(sleeps, std::vector<microseconds>(200, microseconds(500)));
    EXPECT_TRUE(lifetime->released);
}

TEST_F(GraceWait, UnloadOfAnEmptySlotReturnsAtOnce) {
    AUEffectChain chain(kSlotMaxFrames, grace());
    chain.unloadSlot(5);
    EXPECT_TRUE(sleeps.empty());
}

// Both passes during the wait reach the new block, so it is installed, and the old bypass dropped,
// before the wait begins. Two sleeps in total also mean that the first load, into an empty slot,
// did not wait.
TEST_F(GraceWait, LoadingOverALoadedSlotKeepsTheOldBlockThroughTheWait) {
    AUEffectChain chain(kSlotMaxFrames, grace());
    auto first = std::make_shared<Affine>(2.0f, 0.0f);
    auto firstLifetime = first->lifetime;
    chain.loadSlot(1, std::move(first), "first");
    chain.setBypass(1, true);
    renderDuringSleeps(chain);
    auto second = std::make_shared<Affine>(3.0f, 0.0f);
    chain.loadSlot(1, second, "second");
    EXPECT_EQ(sleeps.size(), 2u);
    EXPECT_TRUE(firstLifetime->released);
    EXPECT_EQ(second->renders, 2) << "the new block renders from the first pass on";
    const AUEffectChain::Slot slot = chain.slot(1);
    EXPECT_EQ(slot.renderBlock, second);
    EXPECT_EQ(slot.name, "second");
    EXPECT_FALSE(slot.bypass);
}

TEST(AUEffectChain, UnloadReturnsAfterTwoPassesOfARunningRenderThread) {
    // With a real render thread and real sleeps: the unload must wait for the
    // render, and the render must never touch the released block (the
    // sanitizer builds would report it).
    AUEffectChain chain(kSlotMaxFrames);
    // Unity gain and zero offset keep the render thread's buffer steady however many passes run.
    for (int64_t i = 0; i < AUEffectChain::kSlotCount; ++i)
        chain.loadSlot(i, std::make_shared<Affine>(1.0f, 0.0f), "effect");
    std::atomic<bool> stop{false};
    std::thread render([&] {
        Stereo buf(256);
        while (!stop) {
            chain.process(buf.left.data(), buf.right.data(), 256, kTime);
            std::this_thread::sleep_for(microseconds(100)); // a render's pace; decides nothing
        }
    });
    for (int64_t i = 0; i < AUEffectChain::kSlotCount; ++i) {
        // Keep just the lifetime here. The cast pointer is a temporary that dies with this
        // statement; a named one would keep the block alive past the unload and the release check
        // would fail.
        auto lifetime = std::dynamic_pointer_cast<TestBlock>(chain.slot(i).renderBlock)->lifetime;
        const uint64_t before = chain.renderPass();
        chain.unloadSlot(i);
        // At least two, since the render thread may fit in more. These checks must not be ASSERTs:
        // returning early would destroy a joinable thread, which ends the program.
        EXPECT_GE(chain.renderPass() - before, 2u);
        EXPECT_TRUE(lifetime->released);
    }
    stop = true;
    render.join();
}

// Each pass gives 1 + 0.25 + 0.5 = 1.75. If the second instrument were handed the first one's
// output, the sum would be 1 + 0.25 + 0.75 = 2, and leftovers from an earlier pass would raise the
// second. The levels are exact in binary, so plain equality works.
TEST(AUInstrumentRack, AddsItsInstrumentsFromFreshBuffersOnly) {
    AUInstrumentRack rack(kSlotMaxFrames);
    auto low = std::make_shared<Tone>(0.25f);
    auto high = std::make_shared<Tone>(0.5f);
    rack.loadSlot(0, low, nullptr, "low");
    rack.loadSlot(1, high, nullptr, "high");
    auto renderOnes = [&](int64_t frames) {
        std::vector<float> left(128, 1.0f), right(128, 1.0f);
        rack.render(left.data(), right.data(), frames, kTime);
        return std::pair{left, right};
    };

    for (int pass = 0; pass < 2; ++pass) {
        auto [left, right] = renderOnes(100);
        EXPECT_EQ(left[0], 1.75f) << "pass " << pass;
        EXPECT_EQ(right[99], 1.75f) << "pass " << pass;
        // Frame 100 is the first one past the render and must keep its value.
        EXPECT_EQ(left[100], 1.0f);
    }
    EXPECT_EQ(low->lastPullInput, nullptr) << "an instrument gets no input";
    EXPECT_EQ(low->lastTimestamp, kTime);
    EXPECT_EQ(low->lastBus, 0);

    rack.setBypass(0, true);
    EXPECT_EQ(renderOnes(100).first[0], 1.5f);
    EXPECT_EQ(renderOnes(0).first[0], 1.0f) << "nothing is added for an empty buffer";
    // Two full passes, one with the other slot bypassed and one of zero frames: the empty buffer
    // still renders the instrument and still counts as a pass.
    EXPECT_EQ(high->renders, 4);
    EXPECT_EQ(low->renders, 2);
    EXPECT_EQ(rack.renderPass(), 4u);
}

// The 99s of the failing block must neither be mixed in nor remain in the buffer given to the next
// instrument, which would then add 99.5.
TEST(AUInstrumentRack, AFailingInstrumentAddsNothing) {
    AUInstrumentRack rack(kSlotMaxFrames);
    rack.loadSlot(0, std::make_shared<Failing>(), nullptr, "failing");
    rack.loadSlot(1, std::make_shared<Tone>(0.5f), nullptr, "tone");
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    rack.render(left.data(), right.data(), 64, kTime);
    EXPECT_EQ(left[10], 0.5f);
    EXPECT_EQ(right[63], 0.5f);
}

class Midi final : public MidiBlock {
public:
    // Counts bytes and ignores time and cable, so one three-byte message adds 3.
    void send(int64_t, uint8_t, std::span<const uint8_t> bytes) override { sent += bytes.size(); }
    std::atomic<size_t> sent{0};
};

TEST(AUInstrumentRack, KeepsEachSlotsMidiBlockForTheMidiThread) {
    // The sleep does nothing, so the unload below, with no render running, gets through its whole
    // wait at once.
    AUInstrumentRack rack(kSlotMaxFrames, RenderPassGrace([](microseconds) {}));
    auto midi = std::make_shared<Midi>();
    rack.loadSlot(0, std::make_shared<Tone>(0.1f), midi, "keys");
    rack.loadSlot(1, std::make_shared<Tone>(0.1f), nullptr, "no midi");
    // Index 2 is out of range for the rack, so neither of its blocks may be stored.
    rack.loadSlot(2, std::make_shared<Tone>(0.1f), midi, "nowhere");
    EXPECT_EQ(rack.slot(0).midiBlock, midi);
    EXPECT_EQ(rack.slot(0).name, "keys");
    EXPECT_EQ(rack.slot(1).midiBlock, nullptr);
    EXPECT_FALSE(rack.midiBlock(2));
    EXPECT_EQ(rack.slot(2).renderBlock, nullptr);

    std::thread midiThread([&] {
        // A note-on for channel 1, note 60, velocity 100.
        const uint8_t noteOn[3] = {0x90, 60, 100};
        if (auto block = rack.midiBlock(0)) block->send(MidiBlock::kImmediateSampleTime, 0, noteOn);
    });
    midiThread.join();
    EXPECT_EQ(midi->sent, 3u);

    rack.unloadSlot(0);
    EXPECT_FALSE(rack.midiBlock(0));
    EXPECT_EQ(rack.slot(0).renderBlock, nullptr);
}

TEST_F(GraceWait, RackUnloadReleasesBothBlocksAfterTwoPasses) {
    AUInstrumentRack rack(kSlotMaxFrames, grace());
    auto tone = std::make_shared<Tone>(0.1f);
    auto lifetime = tone->lifetime;
    // Midi has no lifetime flag, so a weak pointer tells when it is destroyed without keeping it
    // alive.
    std::weak_ptr<Midi> midi;
    {
        auto block = std::make_shared<Midi>();
        midi = block;
        rack.loadSlot(1, std::move(tone), std::move(block), "keys");
    }
    // Set after the load, so the two sleeps counted below belong to the unload. The fixture's
    // helper takes a chain, hence the separate callback for the rack.
    onSleep = [&] { rack.render(buf.left.data(), buf.right.data(), 64, kTime); };
    rack.unloadSlot(1);
    EXPECT_EQ(sleeps.size(), 2u);
    EXPECT_TRUE(lifetime->released);
    EXPECT_TRUE(midi.expired());
    EXPECT_EQ(rack.renderPass(), 2u);
}

} // namespace
} // namespace kr
