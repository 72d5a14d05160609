// The render reads track by track; the reference reads frame by frame, as the
// render did before. Both must give the same bits for every transport.

#include "Audio/LooperRender.h"
#include "ReferenceLooperRender.h"
#include "support/BusWriter.h"
#include "support/RenderParts.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace kr {
namespace {

// Short enough that four buffers of 512 frames at double speed cover 4096 frames, the whole tape,
// so random heads often meet a tape end.
constexpr int64_t kIdentityTapeLength = 4096;
// The largest buffer a test asks for, and also the distance between the four channels in the
// vector that renderFrames returns.
constexpr int64_t kIdentityMaxFrames = 512;
constexpr int64_t kTracks = 20; // past a group of track meters

// An instrument that plays reproducible noise.
class Noise final : public RenderBlock {
public:
    // Left and right take turns on one generator, so the noise depends on how many frames were
    // asked for so far. A render that asks for a different number in one buffer gets different
    // noise from then on.
    RenderStatus render(RenderFlags&, const AudioTimeStamp&, uint32_t frames, int64_t,
                        AudioBufferList output, PullInputBlock*) override {
        std::uniform_real_distribution<float> sample(-0.6f, 0.6f);
        for (uint32_t k = 0; k < frames; ++k) {
            output[0].data[k] = sample(gen_);
            output[1].data[k] = sample(gen_);
        }
        return kRenderNoError;
    }

private:
    // The fixed seed gives the instrument of each rig the same sequence.
    std::mt19937 gen_{99};
};

// One render with everything it is lent; its tapes are set up by the case.
template <class Render> struct Rig : test::RenderParts<Render> {
    // Members of the base are reached through this-> because the base depends on the template
    // parameter.
    Rig() : test::RenderParts<Render>(kIdentityTapeLength, kIdentityMaxFrames) {
        this->rack.loadSlot(0, std::make_shared<Noise>(), nullptr, "noise");
        this->render.setHasOutputUnit(true);
    }

    // The output and the send to the sampler, left then right each.
    std::vector<float> renderFrames(uint32_t frames) {
        // The filler of -7 is compared too. With 7 frames only the first 7 samples of each 512 may
        // change, so a render that writes past the end of its buffer, or leaves a frame out, shows
        // up as a difference.
        std::vector<float> out(4 * kIdentityMaxFrames, -7.0f);
        auto buffers = stereoBuffers(out.data(), out.data() + kIdentityMaxFrames, frames);
        RenderFlags flags = 0;
        this->render.render(flags, AudioTimeStamp{}, frames, buffers);
        // Read after the render and for the same number of frames, so each returned vector holds
        // the send that belongs to its own output.
        this->samplerSend.read(out.data() + 2 * kIdentityMaxFrames,
                               out.data() + 3 * kIdentityMaxFrames, frames);
        return out;
    }
};

// Every slot a case uses: side A and B of each track.
std::vector<int64_t> usedSlots() {
    // The order matters: tapes() makes one entry for each slot and install() pairs them by index.
    // Entry 2t is side A of track t and entry 2t + 1 is side B, 40 entries for 20 tracks.
    std::vector<int64_t> slots;
    for (int64_t t = 0; t < kTracks; ++t) {
        slots.push_back(TapeSlots::slotIndex(0, t));
        slots.push_back(TapeSlots::slotIndex(1, t));
    }
    return slots;
}

// A random transport: windows, cells, offsets and divisions up to and past
// their limits, sides, speeds, directions, one-shots, overwrite, recording
// with effects, shared and empty tapes.
struct Transport {
    // Everything random comes from this one generator, so the seed and the order of the draws
    // decide the whole transport. A draw added or moved changes every value after it.
    explicit Transport(unsigned seed) : gen(seed) {}

    // Both ends are included, so an index into an array of six needs pick(0, 5).
    int64_t pick(int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(gen);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(gen); }
    float level(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
    // Favours the edges: of six equal draws one gives frame 0, one the last frame, one a place 0
    // to 300 frames past the end, one a place 1 to 300 frames before the start, and two any frame
    // on the tape.
    int64_t position() {
        switch (pick(0, 5)) {
        case 0:
            return 0;
        case 1:
            return kIdentityTapeLength - 1;
        case 2:
            return kIdentityTapeLength + pick(0, 300);
        case 3:
            return -pick(1, 300);
        default:
            return pick(0, kIdentityTapeLength - 1);
        }
    }

    // The tapes of every used slot: random contents, some empty slots, some
    // shared between slots. The same for both renders.
    std::vector<std::shared_ptr<TapeBuffer>> tapes() {
        std::vector<std::shared_ptr<TapeBuffer>> made;
        for (size_t i = 0; i < usedSlots().size(); ++i) {
            if (chance(0.15)) {
                made.push_back(nullptr);
            } else if (!made.empty() && made.back() && chance(0.1)) {
                // Only the entry just before can be shared, but a run of such draws puts one tape
                // in several slots. The copying in the test relies on this.
                made.push_back(made.back());
            } else {
                auto tape =
                    std::make_shared<TapeBuffer>(48000, TapeBuffer::Frames{kIdentityTapeLength});
                for (int64_t k = 0; k < tape->count(); ++k)
                    tape->setSample(k, level(-0.5f, 0.5f));
                made.push_back(tape);
            }
        }
        return made;
    }

    // The caller holds the transport's lock. Two calls give equal transports only if their
    // generators start in the same state.
    void arrange(TransportState& t) {
        t.trackCount = pick(1, kTracks);
        // Drawn after the track count, which bounds it, so the active track is one that exists.
        t.activeTrack = pick(0, t.trackCount - 1);
        t.headPos = pick(0, kIdentityTapeLength - 1);
        t.isPlaying = chance(0.9);
        t.isRecording = chance(0.6);
        t.tapeDir = chance(0.75) ? TapeDirection::forward : TapeDirection::reverse;
        const int64_t speed = pick(0, 5);
        // Normal speed gets four draws of six, half and doubled one each.
        t.tapeSpeed = speed == 0   ? TapeSpeed::half
                      : speed == 1 ? TapeSpeed::doubled
                                   : TapeSpeed::normal;
        t.halfSpeedCounter = chance(0.5);
        t.loopActive = chance(0.7);
        t.loopIn = pick(0, kIdentityTapeLength - 1);
        // Three times in ten the loop is 1 to 200 frames long, so a buffer of 512 frames can wrap
        // several times. Otherwise the end falls anywhere, even before the loop start or off the
        // tape.
        t.loopOut = chance(0.3) ? t.loopIn + pick(1, 200) : position();
        t.loopDivisions = chance(0.1) ? pick(1, 200) : pick(1, 8);
        t.oneShotEnd = chance(0.2) ? position() : -1;
        t.seekFade = chance(0.2) ? pick(1, 300) : 0;
        t.overwriteMode = chance(0.3);
        t.linearInterp = chance(0.5);
        t.cleanStack = chance(0.3);
        t.playVol = level(0, 2);
        t.monVol = level(0, 1.5f);
        t.inputVol = level(0, 2);
        t.inputPan = level(-1, 1);
        t.inputMuted = chance(0.1);
        t.busInputEnabled = chance(0.5);
        t.fx.writeFX.autoAttenuate = chance(0.4);
        t.fx.outputGain = level(0.5f, 1);
        for (WriteFXKind kind : kAllWriteFXKinds)
            t.fx.writeFX.stage(kind) = {
                .enabled = chance(0.3), .sane = level(0, 1), .mess = level(0, 1)};
        const FXSlotEffect effects[] = {FXSlotEffect::off,    FXSlotEffect::delay,
                                        FXSlotEffect::grit,   FXSlotEffect::filter,
                                        FXSlotEffect::chorus, FXSlotEffect::ring};
        for (FXSlot* slot : {&t.fx.inputFX.slot0, &t.fx.inputFX.slot2, &t.fx.outputFX.slot1})
            *slot = {.effect = effects[pick(0, 5)], .stage = pick(0, 2)};
        // Runs over all 20 tracks even if the track count is lower, so the tracks beyond it hold
        // values as well.
        for (int64_t track = 0; track < kTracks; ++track) {
            t.trackSide.store(track, pick(0, 1));
            t.trackMuted.store(track, chance(0.15));
            t.trackVols.store(track, level(0, 1.5f));
            t.trackPans.store(track, level(-1, 1));
            // The meters start at random levels, so a track whose meter one render updates and the
            // other leaves alone is noticed.
            t.trackPeakL.store(track, level(0, 1));
            t.trackPeakR.store(track, level(0, 1));
            for (int64_t side = 0; side < 2; ++side) {
                // Reference windows are stored side by side: all tracks of side A first, then side
                // B from slotCapacity on. Track 3 of side B is at slotCapacity + 3.
                const int64_t r = side * t.slotCapacity + track;
                t.trackRefOn.store(r, chance(0.4));
                t.trackRefStart.store(r, position());
                // One window in five has a length from -5 to 3, which brings in empty and negative
                // windows; the rest have 1 to 600 frames.
                t.trackRefLen.store(r, chance(0.2) ? pick(-5, 3) : pick(1, 600));
            }
            for (int64_t cell = 0; cell < 8; ++cell) {
                t.cellRefSource.store(track, cell, pick(-1, 1));
                // Half of the offsets are 0. A tenth are whole tape lengths, from -8192 to 8192,
                // and the rest lie within 700 frames either way.
                t.cellRefOffset.store(track, cell,
                                      chance(0.5)   ? 0
                                      : chance(0.2) ? pick(-2, 2) * kIdentityTapeLength
                                                    : pick(-700, 700));
            }
        }
    }

    // Copying a Transport copies this state, and the copy then draws the same values as the
    // original. The tests use that to arrange two transports alike.
    std::mt19937 gen;
};

template <class Render>
void install(Rig<Render>& rig, const std::vector<std::shared_ptr<TapeBuffer>>& tapes) {
    // Null entries are installed as well, because the rigs are reused and a slot could otherwise
    // keep the tape of the transport before.
    const std::vector<int64_t> slots = usedSlots();
    for (size_t i = 0; i < slots.size(); ++i)
        rig.slots.install(slots[i], tapes[i]);
}

// The renders' copies of the same tapes, bit for bit.
bool sameTapes(const std::vector<std::shared_ptr<TapeBuffer>>& a,
               const std::vector<std::shared_ptr<TapeBuffer>>& b) {
    // Both lists must have the same length and be null at the same places, since only the first
    // one is tested for null.
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i]) continue;
        if (std::memcmp(a[i]->buffer(), b[i]->buffer(), sizeof(float) * a[i]->count()) != 0 ||
            a[i]->writeEnd() != b[i]->writeEnd())
            return false;
    }
    return true;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with the same bits.
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The transport values, meters and snapshots the two renders left.
::testing::AssertionResult sameState(TransportState& a, TransportState& b,
                                     int64_t tracks = kTracks) {
    // Viewed as TransportValues, the two are compared with that type's own ==. The meters are then
    // compared bit by bit, so a failure can name the track.
    const TransportValues& va = a;
    const TransportValues& vb = b;
    if (!(va == vb)) return ::testing::AssertionFailure() << "transport values differ";
    for (int64_t t = 0; t < tracks; ++t)
        if (!sameBits(a.trackPeakL.load(t), b.trackPeakL.load(t)) ||
            !sameBits(a.trackPeakR.load(t), b.trackPeakR.load(t)))
            return ::testing::AssertionFailure() << "meters of track " << t << " differ";
    return ::testing::AssertionSuccess();
}

// The two rigs live through all 500 transports, so what a render keeps from one transport is
// carried into the next. The seed in the trace fixes the tapes, settings and buffers, but not this
// carried state, so one transport run alone may not repeat a failure.
TEST(LooperRenderIdentity, MatchesTheFrameByFrameRenderOnRandomTransports) {
    Rig<LooperRender> rig;
    Rig<test::ReferenceLooperRender> reference;
    // Each render has a bus of its own, and both buses are written with the same values.
    test::BusWriter bus(rig.busName.c_str()), referenceBus(reference.busName.c_str());
    bus.setActive(0, true);
    referenceBus.setActive(0, true);
    const uint32_t sizes[] = {1, 7, 64, 100, 128, 256, 512};
    for (unsigned c = 0; c < 500; ++c) {
        SCOPED_TRACE("transport " + std::to_string(c));
        Transport random(c);
        const auto tapes = random.tapes();
        std::vector<std::shared_ptr<TapeBuffer>> copies;
        for (const auto& tape : tapes) {
            // Sharing has to survive the copy, because a write through one slot must be heard
            // through the other in both rigs. While tape 5 is handled copies holds 5 entries, so
            // tapes[4] is the tape before it; if they are the same, copy 4 is used again.
            if (!tape) {
                copies.push_back(nullptr);
            } else if (!copies.empty() && copies.back() && tape == tapes[copies.size() - 1]) {
                copies.push_back(copies.back());
            } else {
                auto copy =
                    std::make_shared<TapeBuffer>(48000, TapeBuffer::Frames{kIdentityTapeLength});
                std::memcpy(copy->writableBuffer(), tape->buffer(), sizeof(float) * tape->count());
                copies.push_back(copy);
            }
        }
        install(rig, tapes);
        install(reference, copies);
        // The copy has to be taken after tapes() and before the first arrange(), so that both
        // arrange() calls start from the same generator state.
        Transport again = random;
        {
            std::lock_guard lock(rig.transport);
            random.arrange(rig.transport);
        }
        {
            std::lock_guard lock(reference.transport);
            again.arrange(reference.transport);
        }
        for (int buffer = 0; buffer < 4; ++buffer) {
            // Size and levels are drawn once and handed to both rigs. Drawing them separately
            // would compare different buffers.
            const uint32_t frames = sizes[random.pick(0, 6)];
            const float left = random.level(-1, 1);
            const float right = random.level(-1, 1);
            // Half of the render's frames, rounded down: 0 for a buffer of 1 and 3 for a buffer of
            // 7.
            bus.write(0, frames / 2, left, right);
            referenceBus.write(0, frames / 2, left, right);
            const std::vector<float> out = rig.renderFrames(frames);
            const std::vector<float> expected = reference.renderFrames(frames);
            ASSERT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0)
                << "output or send of buffer " << buffer;
        }
        // Checked once after the four buffers, as the tapes and the transport add up what all of
        // them did.
        ASSERT_TRUE(sameTapes(tapes, copies));
        ASSERT_TRUE(sameState(rig.transport, reference.transport));
        ASSERT_EQ(rig.render.previousInput(), reference.render.previousInput());
    }
}

struct Scene {
    const char* name;
    std::function<void(TransportState&)> arrange;
};

// Where a write lands on what an earlier frame of the buffer reads: a loop
// shorter than the buffer, and half speed, where the head stays on a frame
// for two frames. Recorded, then played.
TEST(LooperRenderIdentity, MatchesWhereAFramesWriteMeetsAnEarlierRead) {
    // With 256 frames in a loop of 100 the head wraps twice, so frame 100 of the buffer is back at
    // tape frame 1000 and must read what frame 0 has just written. At half speed the second of two
    // frames on the same spot reads what the first one wrote.
    const Scene scenes[] = {
        {"loop of 100 frames",
         [](TransportState& t) {
             t.loopActive = true;
             t.loopIn = 1000;
             t.loopOut = 1100;
             t.headPos = 1000;
         }},
        {"half-speed overdub", [](TransportState& t) { t.tapeSpeed = TapeSpeed::half; }},
        {"half-speed overdub, reverse",
         [](TransportState& t) {
             t.tapeSpeed = TapeSpeed::half;
             t.tapeDir = TapeDirection::reverse;
             t.headPos = 3000;
         }},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        Rig<LooperRender> rig;
        Rig<test::ReferenceLooperRender> reference;
        // Generic because the two rigs have different types. It runs before each pass, so a scene
        // that sets the head starts playing where its recording began.
        const auto setUp = [&](auto& r, bool recording) {
            std::lock_guard lock(r.transport);
            scene.arrange(r.transport);
            r.transport.isPlaying = true;
            r.transport.isRecording = recording;
        };
        auto tape = std::make_shared<TapeBuffer>(48000, TapeBuffer::Frames{kIdentityTapeLength});
        auto copy = std::make_shared<TapeBuffer>(48000, TapeBuffer::Frames{kIdentityTapeLength});
        rig.slots.install(0, tape);
        reference.slots.install(0, copy);
        // Recording comes first, so that the playing pass has something on the tape.
        for (bool recording : {true, false}) {
// GCC 12 at -O3 folds the two set-ups into one and then takes one rig for the other
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
            setUp(rig, recording);
            setUp(reference, recording);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
            for (int buffer = 0; buffer < 6; ++buffer)
                ASSERT_EQ(rig.renderFrames(256), reference.renderFrames(256)) << recording;
        }
        ASSERT_TRUE(sameTapes({tape}, {copy}));
        // Two renders that recorded nothing would also match, so this makes sure that something
        // was written.
        EXPECT_GT(tape->writeEnd(), 0);
    }
}

// Many tracks on tapes of their own, and a few or more tracks that play the
// recorded tape through reference windows, one of them muted; a loop shorter
// than the buffer puts the writes under earlier reads.
TEST(LooperRenderIdentity, MatchesWhereManyTracksPlayBesideTheRecordedTape) {
    // Well past the 20 tracks of the random test, with a tape for each.
    constexpr int64_t kManyTracks = 240;
    struct Sharing {
        const char* name;
        std::vector<int64_t> tracks; // the second one records
    };
    const Sharing cases[] = {
        {"four tracks", {3, 17, 100, 239}},
        {"twelve tracks", {0, 1, 2, 5, 8, 13, 17, 40, 41, 100, 200, 239}},
    };
    for (const Sharing& sharing : cases) {
        SCOPED_TRACE(sharing.name);
        Rig<LooperRender> rig;
        Rig<test::ReferenceLooperRender> reference;
        Transport random(5);
        const auto fresh = [] {
            return std::make_shared<TapeBuffer>(48000, TapeBuffer::Frames{kIdentityTapeLength});
        };
        std::vector<std::shared_ptr<TapeBuffer>> tapes, copies;
        // One round more than there are tracks: 241 tapes, of which index 240 is the shared one.
        for (int64_t t = 0; t <= kManyTracks; ++t) {
            tapes.push_back(fresh());
            copies.push_back(fresh());
            // Each sample is drawn once and stored in both tapes, so the two rigs start from equal
            // contents.
            for (int64_t k = 0; k < tapes.back()->count(); ++k) {
                const float sample = random.level(-0.5f, 0.5f);
                tapes.back()->setSample(k, sample);
                copies.back()->setSample(k, sample);
            }
        }
        // The last tape is the recorded one.
        for (int64_t t = 0; t < kManyTracks; ++t) {
            // A sharing track gets the last tape in place of its own, and the two rigs share in
            // the same pattern.
            const bool shares = std::ranges::find(sharing.tracks, t) != sharing.tracks.end();
            rig.slots.install(t, shares ? tapes.back() : tapes[t]);
            reference.slots.install(t, shares ? copies.back() : copies[t]);
        }
        // Taken before any level is drawn, so both transports get the same volumes and pans.
        Transport again = random;
        const auto arrange = [&](TransportState& t, Transport& levels) {
            std::lock_guard lock(t);
            t.trackCount = kManyTracks;
            t.activeTrack = sharing.tracks[1];
            t.loopActive = true;
            t.loopIn = 1000;
            t.loopOut = 1100;
            t.headPos = 1000;
            t.isPlaying = true;
            t.isRecording = true;
            for (int64_t track = 0; track < kManyTracks; ++track) {
                t.trackVols.store(track, levels.level(0, 1.5f));
                t.trackPans.store(track, levels.level(-1, 1));
            }
            // The recording track, n = 1, plays without a window. The others read close to where
            // it writes, frames 1000 to 1099: n = 0 starts at 1000 with 30 frames, n = 2 at 1014
            // with 52, and n = 11 at 1077 with 151, which runs past the loop end.
            for (size_t n = 0; n < sharing.tracks.size(); ++n) {
                const int64_t track = sharing.tracks[n];
                t.trackRefOn.store(track, n != 1);
                t.trackRefStart.store(track, 1000 + 7 * static_cast<int64_t>(n));
                t.trackRefLen.store(track, 30 + 11 * static_cast<int64_t>(n));
            }
            // The muted track is the third, so it is neither the first nor the recording one:
            // track 100 in the first case and track 2 in the second.
            t.trackMuted.store(sharing.tracks[2], true);
        };
        arrange(rig.transport, random);
        arrange(reference.transport, again);
        // Four buffers of 256 frames take the head round the loop ten times, so later passes read
        // what earlier ones recorded.
        for (int buffer = 0; buffer < 4; ++buffer)
            ASSERT_EQ(rig.renderFrames(256), reference.renderFrames(256)) << "buffer " << buffer;
        ASSERT_TRUE(sameTapes(tapes, copies));
        // The count is passed because the default would compare only the first 20 meters.
        ASSERT_TRUE(sameState(rig.transport, reference.transport, kManyTracks));
    }
}

} // namespace
} // namespace kr
