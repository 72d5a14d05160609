/*
 * Checks LooperState by itself, without a queue or a running sync, by setting its properties
 * directly. It pins the values a new instance holds, when an assignment notifies subscribers, and
 * the two results worked out from other properties: the loop's tempo and the tape in use. Whether
 * an equal assignment is silent depends on the property, so both kinds are covered.
 */
#include "State/LooperState.h"

#include "Audio/TransportState.h"
#include "support/Notifications.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace kr {
namespace {

using test::Notifications;

// These values matter to the sync too: a first copy is silent only where the source reports the
// same value as listed here.
TEST(LooperState, NewInstanceHoldsTheInitialValues) {
    LooperState s;
    EXPECT_EQ(s.trackCount.get(), 1);
    EXPECT_EQ(s.activeTrack.get(), 0);
    EXPECT_EQ(s.loopDivisions.get(), 4);
    EXPECT_EQ(s.tapeDir.get(), TapeDirection::forward);
    EXPECT_EQ(s.loopOut.get(), 0);
    EXPECT_EQ(s.playVol.get(), 1.0f);
    EXPECT_EQ(s.sampleRate.get(), 44100.0);
    EXPECT_EQ(s.tapeLengthSeconds.get(), 120.0);
    EXPECT_EQ(s.bufferSize.get(), 128u);
    EXPECT_EQ(s.oscOutHost.get(), "127.0.0.1");
    EXPECT_EQ(s.oscOutPort.get(), 9001);
    EXPECT_TRUE(s.export16Bit.get());
    EXPECT_TRUE(s.busInputEnabled.get());
    EXPECT_TRUE(s.autoLoopOnFirstRecord.get());
    EXPECT_EQ(s.slotCapacity.get(), 256);
    EXPECT_FALSE(s.trackMerge.get());
    EXPECT_FALSE(s.midiLearnTarget.get());
    EXPECT_EQ(s.inputFX.get(), RuntimeFXChainState{});

    // Each per-track list starts with one entry, to agree with the initial track count of 1.
    EXPECT_EQ(s.syncedRefOn.get(), std::vector<bool>{false});
    EXPECT_EQ(s.syncedRefStart.get(), std::vector<int64_t>{0});
    EXPECT_EQ(s.syncedRefLen.get(), std::vector<int64_t>{0});
    EXPECT_EQ(s.syncedTrackSide.get(), std::vector<int64_t>{0});
    EXPECT_EQ(s.syncedTrackMuted.get(), std::vector<bool>{false});
    EXPECT_EQ(s.syncedTrackVols.get(), std::vector<float>{1.0f});
    EXPECT_EQ(s.syncedTrackPeakL.get(), std::vector<float>{0.0f});
    EXPECT_EQ(s.syncedTrackPeakR.get(), std::vector<float>{0.0f});

    EXPECT_EQ(s.auInstrumentSlots.get(), std::vector<AUSlotInfo>(2));
    EXPECT_EQ(s.auInputEffectSlots.get(), std::vector<AUSlotInfo>(8));
    EXPECT_EQ(s.auOutputEffectSlots.get(), std::vector<AUSlotInfo>(8));
    EXPECT_EQ(s.auInputEffectSlots.get()[0], (AUSlotInfo{false, "", false, std::nullopt}));

    const WriteVuzuzoveSettings& fx = s.writeFX;
    EXPECT_FALSE(fx.autoAttenuate);
    EXPECT_EQ(fx.saturate, (WriteFXStage{false, 0.15f, 0.0f}));

    EXPECT_EQ(s.tapeSlots.get(), nullptr);
    EXPECT_FALSE(s.trackRefOn.get());
    EXPECT_FALSE(s.cellRefSource.get());
}

// Equality is that of the value's own type, which has two surprises for floats, signed zero and
// NaN.
TEST(LooperState, EqualAssignmentsAreSilentWhereTheTypeCompares) {
    LooperState s;
    Notifications n;
    const int& playing = n.of(s.isPlaying);
    const int& volume = n.of(s.playVol);
    const int& chain = n.of(s.inputFX);
    const int& merge = n.of(s.trackMerge);
    const int& target = n.of(s.midiLearnTarget);

    s.isPlaying = false;
    // Going from 1.0 to -0.0 is a change and notifies. The 0.0 that follows compares equal, so the
    // count stays at 1.
    s.playVol = -0.0f;
    s.playVol = 0.0f; // equal to −0.0
    EXPECT_EQ(playing, 0);
    EXPECT_EQ(volume, 1);

    // NaN is not equal even to itself, so both assignments notify and the count goes from 1 to 3.
    s.playVol = std::numeric_limits<float>::quiet_NaN();
    s.playVol = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(volume, 3);

    s.inputFX = RuntimeFXChainState{};
    EXPECT_EQ(chain, 0);
    RuntimeFXChainState staged;
    staged.slot2.stage = 1;
    s.inputFX = staged;
    EXPECT_EQ(chain, 1);

    // The second value repeats the first and is silent; the third differs in its last field alone,
    // which is enough. That makes two.
    s.trackMerge = TrackMergeAnimation{2, 1, 10.0};
    s.trackMerge = TrackMergeAnimation{2, 1, 10.0};
    s.trackMerge = TrackMergeAnimation{2, 1, 11.0};
    EXPECT_EQ(merge, 2);

    // Assigning an empty optional to an empty one is no change, so only the first "play" counts.
    s.midiLearnTarget = std::nullopt;
    s.midiLearnTarget = "play";
    s.midiLearnTarget = "play";
    EXPECT_EQ(target, 1);
}

// For these properties the assignment itself is the signal, so a subscriber must expect calls that
// bring nothing new.
TEST(LooperState, SomePropertiesNotifyEveryAssignment) {
    LooperState s;
    TapeSlots slots;
    Notifications n;
    const int& fx = n.of(s.writeFX);
    const int& inputs = n.of(s.audioInputDevices);
    const int& outputs = n.of(s.audioOutputDevices);
    const int& table = n.of(s.tapeSlots);

    const WriteVuzuzoveSettings same = s.writeFX;
    s.writeFX = same;
    s.writeFX = same;
    std::vector<AudioDeviceInfo> devices(1);
    devices[0].uid = "S1";
    s.audioInputDevices = devices;
    s.audioInputDevices = devices;
    s.audioOutputDevices = std::vector<AudioDeviceInfo>{};
    s.tapeSlots = &slots;
    s.tapeSlots = &slots;
    EXPECT_EQ(fx, 2);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(outputs, 1);
    EXPECT_EQ(table, 2);
}

// Two views are equal when they refer to the same array, whatever its elements hold. Storing a new
// element therefore does not notify through such a property.
TEST(LooperState, ArrayViewsCompareByAddress) {
    TransportState transport(1000, 48000);
    LooperState s;
    Notifications n;
    const int& sides = n.of(s.trackSide);
    s.trackSide = transport.trackSide.ref();
    s.trackSide = transport.trackSide.ref();
    EXPECT_EQ(sides, 1);
    s.trackSide = transport.trackRefStart.ref();
    EXPECT_EQ(sides, 2);
}

// One loop setting and the tempo expected from it. An expected value of {} is the default result,
// given when no tempo can be worked out.
struct BpmCase {
    bool active;
    int64_t loopIn, loopOut, divisions;
    double rate;
    LooperState::BpmInfo expected;
};

TEST(LooperState, BpmInfoFoldsTheTempoIntoItsWindow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The raw tempo is 60 * divisions * rate / loop length. For 384000 frames at 48000 with 4
    // divisions, 8 seconds hold 4 beats, which is 30 bpm; doubling twice gives 120 bpm and 16
    // beats. Bars are beats / 4 rounded down, but at least 1, so 6 beats and 1 beat both give 1
    // bar. An inactive loop, an out point not after the in point, and a rate or division count
    // that is not positive give the default, as does a NaN rate.
    const BpmCase cases[] = {
        {true, 0, 96000, 4, 48000, {120.0, 4, 1}},
        {true, 0, 384000, 4, 48000, {120.0, 16, 4}},       // 30 doubled twice
        {true, 0, 24000, 4, 48000, {120.0, 1, 1}},         // 480 halved twice
        {true, 0, 12000, 1, 48000, {240.0, 1, 1}},         // no halving below 2 beats
        {true, 0, 3 * 44100, 3, 44100, {120.0, 6, 1}},     // bars round down
        {true, 0, 48000000, 1, 48000, {61.44, 1024, 256}}, // doubling stops at 1024
        {true, 1000, 97000, 4, 48000, {120.0, 4, 1}},      // only the length counts
        {false, 0, 96000, 4, 48000, {}},
        {true, 500, 500, 4, 48000, {}},
        {true, 600, 500, 4, 48000, {}},
        {true, 0, 96000, 4, 0, {}},
        {true, 0, 96000, 4, -48000, {}},
        {true, 0, 96000, 4, nan, {}},
        {true, 0, 96000, 0, 48000, {}},
        {true, 0, 96000, -2, 48000, {}},
    };
    // A fresh state for each case keeps one row's settings from reaching the next.
    for (const BpmCase& c : cases) {
        LooperState s;
        s.loopActive = c.active;
        s.loopIn = c.loopIn;
        s.loopOut = c.loopOut;
        s.loopDivisions = c.divisions;
        s.sampleRate = c.rate;
        const LooperState::BpmInfo info = s.bpmInfo();
        SCOPED_TRACE(testing::Message()
                     << c.loopIn << ".." << c.loopOut << " / " << c.divisions << " at " << c.rate);
        EXPECT_NEAR(info.bpm, c.expected.bpm, 1e-9);
        EXPECT_EQ(info.beats, c.expected.beats);
        EXPECT_EQ(info.bars, c.expected.bars);
    }
}

// tape() looks up the slot for the active track on its synced side. It returns null both without a
// slot table and for an empty slot, so callers have to check.
TEST(LooperState, TapeIsTheActiveTracksCurrentSide) {
    LooperState s;
    EXPECT_EQ(s.tape(), nullptr);

    TapeSlots slots;
    auto a3 = std::make_shared<TapeBuffer>(100.0, 1.0);
    auto b1 = std::make_shared<TapeBuffer>(100.0, 1.0);
    // The two tapes differ in both side and track, so mixing up either index would find an empty
    // slot.
    slots.install(TapeSlots::slotIndex(0, 3), a3);
    slots.install(TapeSlots::slotIndex(1, 1), b1);
    s.tapeSlots = &slots;
    EXPECT_EQ(s.tape(), nullptr); // track 0 has no tape

    s.syncedTrackSide = std::vector<int64_t>{0, 1};
    s.activeTrack = 1;
    EXPECT_EQ(s.tape(), b1);
    s.activeTrack = 3; // beyond the synced sides: side A
    EXPECT_EQ(s.tape(), a3);
}

} // namespace
} // namespace kr
