/*
 * Drives a LooperState from a transport, a tape slot table and plug-in containers, and checks what
 * its timed copy publishes. A test changes the transport under its lock, calls start, then moves a
 * manual clock by whole sync intervals, so ticks happen only where the test asks for them.
 * Notification counters tell a value that was published again from one that stayed quiet. Two
 * rhythms are tested: transport values are copied on each tick, while bus names and plug-in
 * summaries are refreshed on each fifteenth.
 */
#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "Audio/HalcyxBusReader.h"
#include "Audio/TransportState.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "support/BusWriter.h"
#include "support/Notifications.h"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace kr {
namespace {

using test::Notifications;

constexpr double kRate = 48000;
// At kRate this is 96000 / 48000 = 2 seconds of tape.
constexpr int64_t kTapeLength = 96000;
// In the per-side arrays the side B entries follow a full capacity of side A entries, so the side
// B entry of track 1 is at kSideB + 1 and its side A entry at 1.
constexpr int64_t kSideB = TapeSlots::kSlotCapacity;

// Gives the slot tests a real block to load. No test here renders, so it can report success
// without touching the buffers.
class Silence final : public RenderBlock {
    RenderStatus render(RenderFlags&, const AudioTimeStamp&, uint32_t, int64_t, AudioBufferList,
                        PullInputBlock*) override {
        return kRenderNoError;
    }
};

// Sets the write end directly instead of recording, because the tapes of the write-end test need
// to differ in that number alone.
std::shared_ptr<TapeBuffer> tapeRecordedTo(int64_t writeEnd) {
    auto tape = std::make_shared<TapeBuffer>(kRate, 1.0);
    tape->setWriteEnd(writeEnd);
    return tape;
}

// A bus on which slot 2 is an active sender named "Nimbra", and the reader
// the looper state takes. The reader comes before the writer fills a slot: it
// sets the bus's header up.
struct NimbraBus {
    // The slot number is above 0 on purpose to the checks: the published list is expected to hold
    // one name, not three entries, so it lists active senders and is not indexed by slot.
    NimbraBus() {
        writer.setActive(2, true);
        writer.setName(2, "Nimbra");
    }

    // Members are initialised in the order they are declared, and the constructor body runs last.
    // The name must therefore stay first, since the writer and the reader both open the bus by it,
    // and the reader exists by the time slot 2 is filled.
    test::SharedMemoryName name;
    test::BusWriter writer{name.c_str()};
    std::shared_ptr<HalcyxBusReader> reader = std::make_shared<HalcyxBusReader>(name.c_str());
};

// One engine's transport, slot table and plug-in containers, a looper state
// synced from them, and a main queue whose clock the test moves.
class LooperStateSync : public testing::Test {
protected:
    // MainQueue keeps a plain pointer to the fixture's queue, so the destructor clears it before
    // the member goes and the next test starts with no queue installed.
    LooperStateSync() { MainQueue::install(&queue); }
    ~LooperStateSync() override { MainQueue::install(nullptr); }

    // Without an argument the sync runs with no bus reader, so only the tests about bus names need
    // a shared-memory bus.
    void start(std::shared_ptr<HalcyxBusReader> busReader = nullptr) {
        looper.startSync(transport, slots, TapeSlots::kSlotCapacity, std::move(busReader), rack,
                         inputChain, outputChain);
    }
    // One advance covers all the intervals, and each tick that falls due within it runs: tick(4)
    // is expected to give four writeFX notifications, not one.
    void tick(int count = 1) { queue.advance(LooperState::kSyncInterval * count); }

    // Changes the transport as the commands do: under its lock.
    template <class Change> void change(Change&& c) {
        // The transport is itself the lockable object, so the guard takes it directly and holds it
        // until the callable returns. Fields set in one call belong to one lock section, and a
        // tick sees them together.
        std::lock_guard lock(*transport);
        c(*transport);
    }

    // Declared first so that it is destroyed last: the looper state below is gone before the queue
    // that carries its timer.
    ManualMainQueue queue;
    // One test resets this pointer and expects the mirror to stop. That works only while the
    // fixture is the sole owner, so a test must not keep a second copy alive.
    std::shared_ptr<TransportState> transport =
        std::make_shared<TransportState>(kTapeLength, kRate);
    TapeSlots slots;
    // No render runs, so an unload need not wait for one.
    RenderPassGrace noWait{[](std::chrono::microseconds) {}};
    std::shared_ptr<AUInstrumentRack> rack = std::make_shared<AUInstrumentRack>(512, noWait);
    std::shared_ptr<AUEffectChain> inputChain = std::make_shared<AUEffectChain>(512, noWait);
    std::shared_ptr<AUEffectChain> outputChain = std::make_shared<AUEffectChain>(512, noWait);
    LooperState looper;
    // Declared after the looper state, so the counters are dropped before the properties they
    // watch.
    Notifications notifications;
};

// startSync hands over at once what stays fixed during a run: length, rate, the slot table and the
// array views. Values that move, such as isPlaying, wait for the first tick even if they were set
// long before the start.
TEST_F(LooperStateSync, FirstCopyComesOneIntervalAfterStart) {
    change([](TransportState& t) { t.isPlaying = true; });
    tick(3);
    EXPECT_FALSE(looper.isPlaying.get()); // no sync before startSync

    start();
    EXPECT_EQ(looper.tapeLength.get(), kTapeLength);
    EXPECT_EQ(looper.sampleRate.get(), kRate);
    EXPECT_EQ(looper.tapeSlots.get(), &slots);
    EXPECT_EQ(looper.trackRefOn.get(), transport->trackRefOn.ref());
    EXPECT_EQ(looper.cellRefSource.get(), transport->cellRefSource.ref());
    EXPECT_FALSE(looper.isPlaying.get());

    // One nanosecond short of the interval nothing may be copied yet. The missing nanosecond then
    // makes the tick due, which pins the first copy to exactly one interval.
    queue.advance(LooperState::kSyncInterval - std::chrono::nanoseconds(1));
    EXPECT_FALSE(looper.isPlaying.get());
    queue.advance(std::chrono::nanoseconds(1));
    EXPECT_TRUE(looper.isPlaying.get());
}

TEST_F(LooperStateSync, MirrorsTheTransportValues) {
    change([](TransportState& t) {
        t.isPlaying = true;
        t.isRecording = true;
        t.headPos = 1234;
        t.tapeDir = TapeDirection::reverse;
        t.tapeSpeed = TapeSpeed::doubled;
        t.loopIn = 100;
        t.loopOut = 90000;
        t.loopActive = true;
        t.loopDivisions = 8;
        t.overwriteMode = true;
        t.playVol = 0.25f;
        t.inputVol = 1.5f;
        t.inputPan = -0.5f;
        t.inputMuted = true;
        t.peakInL = 0.1f;
        t.peakInR = 0.2f;
        t.peakOutL = 0.3f;
        t.peakOutR = 0.4f;
        t.inputChannel = InputChannelMode::monoSum;
        t.linearInterp = true;
        t.cleanStack = true;
        // This flag starts out true in a new state, so only switching it off can show that it was
        // copied.
        t.busInputEnabled = false;
        t.busPeak = 0.6f;
        t.fx.writeFX.hiss.enabled = true;
        t.fx.inputFX.slot1.effect = FXSlotEffect::hall;
        t.fx.outputFX.slot0.stage = 2;
        t.midiTriggerMode = MIDITriggerMode::persistent;
        t.trackCount = 4;
        t.activeTrack = 2;
        // The scalars refOn, refStart and refLen follow the active track. That is track 2 on side
        // A here, so they must come from index 2: true, 500 and 700.
        t.trackRefOn.store(2, true);
        t.trackRefStart.store(2, 500);
        t.trackRefLen.store(2, 700);
    });
    start();
    tick();

    const LooperState& s = looper;
    EXPECT_TRUE(s.isPlaying.get());
    EXPECT_TRUE(s.isRecording.get());
    EXPECT_EQ(s.headPos.get(), 1234);
    EXPECT_EQ(s.tapeDir.get(), TapeDirection::reverse);
    EXPECT_EQ(s.tapeSpeed.get(), TapeSpeed::doubled);
    EXPECT_EQ(s.loopIn.get(), 100);
    EXPECT_EQ(s.loopOut.get(), 90000);
    EXPECT_TRUE(s.loopActive.get());
    EXPECT_EQ(s.loopDivisions.get(), 8);
    EXPECT_TRUE(s.refOn.get());
    EXPECT_EQ(s.refStart.get(), 500);
    EXPECT_EQ(s.refLen.get(), 700);
    EXPECT_TRUE(s.overwriteMode.get());
    EXPECT_EQ(s.playVol.get(), 0.25f);
    EXPECT_EQ(s.inputVol.get(), 1.5f);
    EXPECT_EQ(s.inputPan.get(), -0.5f);
    EXPECT_TRUE(s.inputMuted.get());
    EXPECT_EQ(s.peakInL.get(), 0.1f);
    EXPECT_EQ(s.peakInR.get(), 0.2f);
    EXPECT_EQ(s.peakOutL.get(), 0.3f);
    EXPECT_EQ(s.peakOutR.get(), 0.4f);
    EXPECT_EQ(s.inputChannel.get(), InputChannelMode::monoSum);
    EXPECT_TRUE(s.linearInterp.get());
    EXPECT_TRUE(s.cleanStack.get());
    EXPECT_FALSE(s.busInputEnabled.get());
    EXPECT_EQ(s.busPeak.get(), 0.6f);
    EXPECT_TRUE(s.writeFX.get().hiss.enabled);
    EXPECT_EQ(s.inputFX.get(), transport->fx.inputFX);
    EXPECT_EQ(s.outputFX.get(), transport->fx.outputFX);
    EXPECT_EQ(s.midiTriggerMode.get(), MIDITriggerMode::persistent);
    EXPECT_EQ(s.trackCount.get(), 4);
    EXPECT_EQ(s.activeTrack.get(), 2);
}

// Counts notifications over seven ticks. A property whose type can be compared notifies only when
// the copied value differs from the one it holds.
TEST_F(LooperStateSync, ChangedValuesNotifyOnceAndIdleTicksNotifyNothing) {
    const int& volume = notifications.of(looper.playVol);
    const int& head = notifications.of(looper.headPos);
    const int& chain = notifications.of(looper.inputFX);
    const int& fx = notifications.of(looper.writeFX);
    start();
    tick();
    // The transport's volume equals the state's initial 1.0, so even the first copy is silent.
    EXPECT_EQ(volume, 0);

    change([](TransportState& t) { t.playVol = 0.5f; });
    tick();
    EXPECT_EQ(looper.playVol.get(), 0.5f);
    EXPECT_EQ(volume, 1);
    tick(5);
    EXPECT_EQ(volume, 1);
    EXPECT_EQ(head, 0);
    EXPECT_EQ(chain, 0);
    // The counter was taken before the start, so it has seen 1 + 1 + 5 ticks.
    EXPECT_EQ(fx, 7); // the write effects are republished on every tick

    // The chain is compared as a whole, so one changed stage in one slot is enough to publish it
    // again.
    change([](TransportState& t) { t.fx.inputFX.slot2.stage = 1; });
    tick();
    EXPECT_EQ(chain, 1);
}

// The per-track lists have one entry for each track in use and are indexed by track, although the
// reference windows behind them are stored by side and track.
TEST_F(LooperStateSync, PerTrackListsFollowTheTrackCount) {
    start();
    tick();
    EXPECT_EQ(looper.syncedTrackVols.get(), std::vector<float>{1.0f});

    change([](TransportState& t) {
        t.trackCount = 3;
        t.trackSide.store(1, 1);
        t.trackMuted.store(2, true);
        t.trackVols.store(0, 0.5f);
        t.trackVols.store(2, 0.25f);
        t.trackPeakL.store(1, 0.7f);
        t.trackPeakR.store(2, 0.8f);
        // Track 2 is on side A, so its flag is at index 2. Track 1 was put on side B above, so its
        // start and length are at kSideB + 1, yet they appear as entry 1 of the lists: {0, 40, 0}
        // and {0, 60, 0}.
        t.trackRefOn.store(2, true);
        t.trackRefStart.store(kSideB + 1, 40);
        t.trackRefLen.store(kSideB + 1, 60);
    });
    tick();
    EXPECT_EQ(looper.syncedTrackSide.get(), (std::vector<int64_t>{0, 1, 0}));
    EXPECT_EQ(looper.syncedTrackMuted.get(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(looper.syncedTrackVols.get(), (std::vector<float>{0.5f, 1.0f, 0.25f}));
    EXPECT_EQ(looper.syncedTrackPeakL.get(), (std::vector<float>{0.0f, 0.7f, 0.0f}));
    EXPECT_EQ(looper.syncedTrackPeakR.get(), (std::vector<float>{0.0f, 0.0f, 0.8f}));
    EXPECT_EQ(looper.syncedRefOn.get(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(looper.syncedRefStart.get(), (std::vector<int64_t>{0, 40, 0}));
    EXPECT_EQ(looper.syncedRefLen.get(), (std::vector<int64_t>{0, 60, 0}));

    // Fewer tracks must shorten the lists as well. What is left is track 0 with its own values,
    // such as the volume of 0.5 set above.
    change([](TransportState& t) { t.trackCount = 1; });
    tick();
    EXPECT_EQ(looper.syncedTrackSide.get(), std::vector<int64_t>{0});
    EXPECT_EQ(looper.syncedRefOn.get(), std::vector<bool>{false});
    EXPECT_EQ(looper.syncedTrackVols.get(), std::vector<float>{0.5f});
    EXPECT_EQ(looper.syncedTrackPeakR.get(), std::vector<float>{0.0f});
}

// A list is replaced as a whole when the track count changes its length; after that its elements
// are compared one by one, and each changed one notifies. The counters are taken before the start
// so that the growth from one entry to three is the first notification.
TEST_F(LooperStateSync, OnlyAChangedElementNotifiesItsList) {
    change([](TransportState& t) { t.trackCount = 3; });
    const int& vols = notifications.of(looper.syncedTrackVols);
    const int& peaks = notifications.of(looper.syncedTrackPeakL);
    const int& refOn = notifications.of(looper.syncedRefOn);
    const int& sides = notifications.of(looper.syncedTrackSide);
    start();
    tick();
    EXPECT_EQ(vols, 1); // the new list; its elements hold the transport's values already
    tick(5);
    EXPECT_EQ(vols, 1);
    EXPECT_EQ(peaks, 1);

    change([](TransportState& t) { t.trackVols.store(1, 0.5f); });
    tick();
    EXPECT_EQ(looper.syncedTrackVols.get(), (std::vector<float>{1.0f, 0.5f, 1.0f}));
    EXPECT_EQ(vols, 2);

    change([](TransportState& t) {
        t.trackPeakL.store(0, 0.3f);
        t.trackPeakL.store(2, 0.6f);
    });
    tick(3);
    EXPECT_EQ(peaks, 1 + 2); // one per element that moved, then nothing
    EXPECT_EQ(vols, 2);
    EXPECT_EQ(refOn, 1);
    EXPECT_EQ(sides, 1);
}

// The two sides hold opposite flags for the same track, so reading index 1 in place of kSideB + 1
// would show refOn as true.
TEST_F(LooperStateSync, ActiveTrackOnSideBReadsItsSideBWindow) {
    change([](TransportState& t) {
        t.trackCount = 2;
        t.activeTrack = 1;
        t.trackSide.store(1, 1);
        t.trackRefOn.store(1, true); // side A: not the current side
        t.trackRefOn.store(kSideB + 1, false);
        t.trackRefStart.store(kSideB + 1, 300);
        t.trackRefLen.store(kSideB + 1, 900);
    });
    start();
    tick();
    EXPECT_FALSE(looper.refOn.get());
    EXPECT_EQ(looper.refStart.get(), 300);
    EXPECT_EQ(looper.refLen.get(), 900);
}

// The track count and the lists must come from the same moment. If the tick read the transport's
// count again after publishing trackCount, it would see 1 and cut the lists it is still filling
// for three tracks.
TEST_F(LooperStateSync, ATickFillsItsListsForTheTrackCountOfItsLockSection) {
    change([](TransportState& t) {
        t.trackCount = 3;
        for (int64_t i = 0; i < 3; ++i)
            t.trackVols.store(i, 0.3f);
    });
    // A reader of the track count that removes two tracks in the middle of the tick.
    Subscription remover = looper.trackCount.subscribe([&](const int64_t& count) {
        // This takes the transport's lock from inside a notification, so publishing while that
        // lock is held would hang here if the lock is not recursive. The test for 3 keeps the
        // second tick's notification, which carries 1, from writing again.
        if (count == 3) change([](TransportState& t) { t.trackCount = 1; });
    });
    start();
    tick();
    EXPECT_EQ(looper.syncedTrackVols.get(), (std::vector<float>{0.3f, 0.3f, 0.3f}));
    tick();
    EXPECT_EQ(looper.syncedTrackVols.get(), std::vector<float>{0.3f});
}

// The result is the largest write end among the tracks in use, each looked up on its current side.
// The two tapes that must not count have the largest ends, 9000 and 8000, so including either
// would show.
TEST_F(LooperStateSync, MaxWriteEndCountsTheCurrentSideOfEachTrack) {
    start();
    tick();
    EXPECT_EQ(looper.syncedMaxWriteEnd.get(), 0); // no tapes at all

    slots.install(TapeSlots::slotIndex(0, 0), tapeRecordedTo(1000));
    slots.install(TapeSlots::slotIndex(1, 0), tapeRecordedTo(9000)); // other side
    slots.install(TapeSlots::slotIndex(1, 1), tapeRecordedTo(2500));
    slots.install(TapeSlots::slotIndex(0, 2), tapeRecordedTo(8000)); // beyond the track count
    change([](TransportState& t) {
        t.trackCount = 2;
        t.trackSide.store(1, 1);
    });
    // Track 0 on side A gives 1000 and track 1 on side B gives 2500, so the maximum is 2500.
    tick();
    EXPECT_EQ(looper.syncedMaxWriteEnd.get(), 2500);

    // Track 1 back on side A, which has no tape.
    change([](TransportState& t) { t.trackSide.store(1, 0); });
    // An empty slot adds nothing, and the maximum is worked out afresh on each tick: it falls back
    // to 1000 and does not keep the earlier peak.
    tick();
    EXPECT_EQ(looper.syncedMaxWriteEnd.get(), 1000);
}

// The merge is an optional value that the transport sets and later clears. Ticks in between copy
// an equal value and stay silent, so a whole merge gives two notifications: one when it appears
// and one when it goes.
TEST_F(LooperStateSync, TrackMergeIsSeenWhileTheTransportHoldsIt) {
    const int& merges = notifications.of(looper.trackMerge);
    start();
    const TrackMergeAnimation merge{3, 2, 700000000.0};
    change([&](TransportState& t) { t.trackMerge = merge; });
    tick();
    EXPECT_EQ(looper.trackMerge.get(), merge);
    tick(3);
    EXPECT_EQ(merges, 1);
    change([](TransportState& t) { t.trackMerge.reset(); });
    tick();
    EXPECT_FALSE(looper.trackMerge.get());
    EXPECT_EQ(merges, 2);
}

// Refreshes fall on ticks 15, 30 and 45. The sender leaves after tick 30, so its name stays
// through tick 44 and disappears on the next.
TEST_F(LooperStateSync, BusNamesRefreshOnEveryFifteenthTick) {
    NimbraBus bus;
    const int& names = notifications.of(looper.busSlotNames);
    start(bus.reader);

    tick(14);
    EXPECT_TRUE(looper.busSlotNames.get().empty());
    tick();
    EXPECT_EQ(looper.busSlotNames.get(), std::vector<std::string>{"Nimbra"});
    tick(15); // same names: the list compare keeps it quiet
    EXPECT_EQ(names, 1);

    bus.writer.setActive(2, false);
    tick(14);
    EXPECT_EQ(looper.busSlotNames.get().size(), 1u);
    tick();
    EXPECT_TRUE(looper.busSlotNames.get().empty());
}

// A command's change shows as soon as the main queue gets to it, without
// waiting for a tick: one mirror for the calls made before it runs, and the
// bus names still refresh on the fifteenth tick.
TEST_F(LooperStateSync, ACommandShowsBeforeTheNextTick) {
    NimbraBus bus;
    change([](TransportState& t) { t.trackCount = 3; });
    start(bus.reader);
    Actions actions(*transport, slots, TapeSlots::kSlotCapacity);
    actions.attach({.looperState = &looper});
    // Stops one tick short of the refresh. If the mirror run for a command counted as a tick, the
    // bus names would already appear before the tick below.
    tick(14);
    const int& active = notifications.of(looper.activeTrack);

    actions.selectTrackUp();
    actions.selectTrackUp();
    // Both calls share one posted mirror, so one callback runs and publishes only the track they
    // end on.
    EXPECT_EQ(queue.runDue(), 1);
    EXPECT_EQ(looper.activeTrack.get(), 1);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(looper.busSlotNames.get().empty());
    tick();
    EXPECT_EQ(looper.busSlotNames.get(), std::vector<std::string>{"Nimbra"});

    actions.playStop();
    // The earlier mirror has run by now, so a new command must be able to post another.
    EXPECT_EQ(queue.runDue(), 1);
    EXPECT_TRUE(looper.isPlaying.get());
}

// A missing reader counts as a bus without senders. The list is empty from the start, so a stale
// entry is put in first to show that the refresh really clears it.
TEST_F(LooperStateSync, WithoutABusReaderTheNamesAreEmpty) {
    looper.busSlotNames = std::vector<std::string>{"stale"};
    start();
    tick(15);
    EXPECT_TRUE(looper.busSlotNames.get().empty());
}

// Plug-in summaries wait for the fifteenth tick and are compared slot by slot, so a load followed
// by a bypass before the refresh reaches subscribers as one change.
TEST_F(LooperStateSync, PluginSummariesChangeOnlyTheSlotThatChanged) {
    const int& instruments = notifications.of(looper.auInstrumentSlots);
    const int& inputs = notifications.of(looper.auInputEffectSlots);
    const int& outputs = notifications.of(looper.auOutputEffectSlots);
    start();
    tick(15);
    EXPECT_EQ(instruments + inputs + outputs, 0); // empty slots equal the initial entries

    inputChain->loadSlot(3, std::make_shared<Silence>(), "Tape Echo");
    inputChain->setBypass(3, true);
    rack->loadSlot(1, std::make_shared<Silence>(), nullptr, "Pluck");
    tick(14);
    EXPECT_FALSE(looper.auInputEffectSlots.get()[3].loaded);
    tick();
    std::vector<AUSlotInfo> expected(8);
    expected[3] = AUSlotInfo{true, "Tape Echo", true, std::nullopt};
    EXPECT_EQ(looper.auInputEffectSlots.get(), expected);
    EXPECT_EQ(looper.auInstrumentSlots.get()[1], (AUSlotInfo{true, "Pluck", false, std::nullopt}));
    EXPECT_EQ(inputs, 1);
    EXPECT_EQ(instruments, 1);
    EXPECT_EQ(outputs, 0);

    tick(15);
    EXPECT_EQ(inputs, 1);

    // The summary of an emptied slot must equal a default entry again, so the name and the bypass
    // flag set above have to vanish with the plug-in.
    inputChain->unloadSlot(3);
    tick(15);
    EXPECT_EQ(looper.auInputEffectSlots.get(), std::vector<AUSlotInfo>(8));
    EXPECT_EQ(inputs, 2);
}

// A null container is skipped, not shown as eight empty slots, which would wipe the name put in
// here. This differs from a missing bus reader, whose list is emptied.
TEST_F(LooperStateSync, MissingContainersLeaveTheirListsAlone) {
    looper.startSync(transport, slots, TapeSlots::kSlotCapacity, nullptr, nullptr, nullptr,
                     nullptr);
    std::vector<AUSlotInfo> shown(8);
    shown[0].name = "set by a view";
    looper.auOutputEffectSlots = shown;
    tick(15);
    EXPECT_EQ(looper.auOutputEffectSlots.get(), shown);
}

// The refresh count belongs to the state, outlives a restart and moves only on ticks that find a
// transport. Ten ticks before the release and five after the new start make fifteen; the thirty
// between them do not count.
TEST_F(LooperStateSync, ReleasedTransportStopsTheMirrorAndTheRefreshCount) {
    start();
    tick(10); // ten ticks towards the next refresh
    transport.reset();
    const int& fx = notifications.of(looper.writeFX);
    tick(30);
    EXPECT_EQ(fx, 0);

    // Picking up again with a new transport, the refresh is five ticks away.
    transport = std::make_shared<TransportState>(kTapeLength, kRate);
    start();
    inputChain->loadSlot(0, std::make_shared<Silence>(), "Chorus");
    tick(4);
    EXPECT_FALSE(looper.auInputEffectSlots.get()[0].loaded);
    tick();
    EXPECT_TRUE(looper.auInputEffectSlots.get()[0].loaded);
    // None of the thirty ticks without a transport published the write effects, so only the 4 + 1
    // since the restart are counted.
    EXPECT_EQ(fx, 5);
}

// The write effects notify once a tick, which makes them a tick counter: a first timer left
// running would give 8 here, not 4.
TEST_F(LooperStateSync, SecondStartLeavesOneTimer) {
    start();
    start();
    const int& fx = notifications.of(looper.writeFX);
    tick(4);
    EXPECT_EQ(fx, 4);
}

// Runs without the fixture because the state has to be destroyed in mid-test, while the queue and
// the transport live on.
TEST(LooperStateLifetime, DestroyingTheStateEndsItsTicks) {
    ManualMainQueue queue;
    MainQueue::install(&queue);
    auto transport = std::make_shared<TransportState>(kTapeLength, kRate);
    TapeSlots slots;
    auto looper = std::make_unique<LooperState>();
    looper->startSync(transport, slots, TapeSlots::kSlotCapacity, nullptr, nullptr, nullptr,
                      nullptr);
    queue.advance(LooperState::kSyncInterval);
    // Leaves a mirror waiting in the queue when the state is destroyed, so the callback has to
    // notice that its target is gone before using it.
    looper->syncSoon();
    looper.reset();
    queue.runDue(); // the posted mirror finds the state gone
    // advance returns how many callbacks ran. Zero over three intervals means the repeating timer
    // ended with the state.
    EXPECT_EQ(queue.advance(LooperState::kSyncInterval * 3), 0);
    MainQueue::install(nullptr);
}

} // namespace
} // namespace kr
