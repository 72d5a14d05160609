/*
 * Follows MIDI input through the controller, from packed words to the effect on the transport, the
 * sampler, the hosted instruments or the surface. Raw packets enter through deliver, which also
 * runs the queue where decoded messages wait; cc and note skip the decoding and hand a message
 * straight to the dispatcher. The tests fix who gets a message first: the monitor, an action
 * binding, the focused sampler or the looper's mappings. One test runs a real second thread to
 * check when instrument blocks are freed.
 */
#include "Audio/AUInstrumentRack.h"
#include "Input/InputMonitor.h"
#include "Kerfin/KerfinState.h"
#include "MidiRig.h"
#include "Platform/Plugins/PluginBlocks.h"
#include "support/HexBytes.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace kr {
namespace {

using test::hexBytes;
using testing::ElementsAre;

// The word count is given apart from the words, so a test can claim fewer or more than it
// supplies. The words must fit the packet's array, as the copy does not check.
MidiEventPacket packetOf(std::vector<uint32_t> words, uint32_t wordCount) {
    MidiEventPacket packet;
    packet.wordCount = wordCount;
    std::ranges::copy(words, packet.words.begin());
    return packet;
}

MidiEventPacket packetOf(std::vector<uint32_t> words) {
    // Read before the move: in a single call the vector could be emptied before its size is taken.
    const auto count = static_cast<uint32_t>(words.size());
    return packetOf(std::move(words), count);
}

// Counts what reaches it, as a hosted instrument would play it.
struct CountingBlock final : MidiBlock {
    void send(int64_t time, uint8_t cable, std::span<const uint8_t> bytes) override {
        // A send may come from the thread that delivers the packets, so the list is guarded.
        std::lock_guard lock(mutex);
        EXPECT_EQ(time, kImmediateSampleTime);
        EXPECT_EQ(cable, 0);
        messages.emplace_back(bytes.begin(), bytes.end());
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> messages;
};

class MIDIDispatchTest : public testing::Test, protected test::MidiRig {
protected:
    // The mappings are loaded by start, so each test begins with the defaults and an unfocused
    // sampler.
    void SetUp() override {
        start();
        controller->setKerfinState(&kerfin);
    }
    // Binds an action key to a press that logs the key.
    void log(const std::string& key) {
        controller->bindAction(key, {key, [this, key] { fired.push_back(key); }, {}});
    }
    // Stores the mappings and loads them, completed with the defaults as at start.
    void loadMappings(std::vector<MIDIMapping> looperMappings,
                      std::vector<MIDIMapping> kerfinMappings = {}) {
        configure([&](KorvalinConfig& c) {
            c.midiMappings = std::move(looperMappings);
            c.kerfinMidiMappings = std::move(kerfinMappings);
        });
        test::printedBy([&] { controller->loadMappings(); });
    }
    // The count is passed apart from the packets, to allow lists that claim more or fewer than
    // they hold. Decoded messages are queued, and running the queue here makes their effects
    // visible on return.
    void deliver(const std::vector<MidiEventPacket>& packets, uint32_t count) {
        controller->handleMIDIEventList({.numPackets = count, .packets = packets});
        queue.runDue();
    }
    void deliver(const std::vector<MidiEventPacket>& packets) {
        deliver(packets, static_cast<uint32_t>(packets.size()));
    }
    // Channel comes first here, while handleMessage takes the number first. Channels count from 0.
    void cc(uint8_t channel, uint8_t number, uint8_t value) {
        controller->handleMessage("cc", number, channel, value, std::nullopt);
    }
    void note(uint8_t channel, uint8_t number, uint8_t velocity) {
        controller->handleMessage("note", number, channel, velocity, std::nullopt);
    }

    KerfinState kerfin;
    std::vector<std::string> fired;
};

TEST_F(MIDIDispatchTest, EventListsAreReadWithinTheirCountsInOrder) {
    for (const char* key : {"note:60:0", "note:61:0", "note:62:1", "cc:7:0", "pitchBend:0:2"})
        log(key);
    // In 0x20903C64 the leading 2 is the message type, 90 is note on for channel 0, 3C is note 60
    // and 64 is velocity 100.
    deliver({packetOf({0x20903C64, 0x20903D64}), packetOf({0x21913E64})});
    EXPECT_THAT(fired, ElementsAre("note:60:0", "note:61:0", "note:62:1"));

    fired.clear();
    // A type 4 message takes two words, so both must be skipped for the controller message behind
    // it to be read. In the second packet the count of 2 cuts such a message in half, and the note
    // in the third word is never reached.
    deliver({packetOf({0x40903C64, 0x00000000, 0x20B00740, 0x20E20000}),
             packetOf({0x20B00740, 0x40903C64, 0x20903C64}, 2)});
    EXPECT_THAT(fired, ElementsAre("cc:7:0", "pitchBend:0:2", "cc:7:0"))
        << "type 4 skipped; a message cut by the count ends the packet";

    fired.clear();
    // The first list holds two packets but counts one, so note 61 is left out. The second counts
    // five packets and 70 words while holding one packet with one given word; reading has to stop
    // at what is there.
    deliver({packetOf({0x20903C64}), packetOf({0x20903D64})}, 1);
    deliver({packetOf({0x20903C64}, 70)}, 5);
    EXPECT_THAT(fired, ElementsAre("note:60:0", "note:60:0")) << "counts past what is held";

    fired.clear();
    deliver({packetOf({0x20A03C64, 0x20C03C00, 0x20D03C00, 0x10F80000})});
    EXPECT_TRUE(fired.empty()) << "pressure, program changes and clock post nothing";
}

TEST_F(MIDIDispatchTest, ChannelMessagesReachTheRoutedInstruments) {
    AUInstrumentRack rack(256);
    auto first = std::make_shared<CountingBlock>();
    auto second = std::make_shared<CountingBlock>();
    rack.loadSlot(0, nullptr, first, "first");
    rack.loadSlot(1, nullptr, second, "second");
    controller->setInstrumentRack(&rack);
    std::vector<MidiEventPacket> packets;
    // Gives 24 messages, grouped by channel. For channel 2 and status 9 the word is 0x20923C64.
    // Channels 0 and 1 reach slot 0, channel 2 reaches slot 1 and channel 3 reaches neither;
    // statuses A and C are not passed on.
    for (uint32_t channel = 0; channel < 4; ++channel)
        for (uint32_t status : {0x8, 0x9, 0xA, 0xB, 0xC, 0xE})
            packets.push_back(packetOf({0x20000000u | status << 20 | channel << 16 | 0x3C64}));
    deliver(packets);
    const std::vector<std::vector<uint8_t>> slotZero = {
        {0x80, 0x3C, 0x64}, {0x90, 0x3C, 0x64}, {0xB0, 0x3C, 0x64}, {0xE0, 0x3C, 0x64},
        {0x81, 0x3C, 0x64}, {0x91, 0x3C, 0x64}, {0xB1, 0x3C, 0x64}, {0xE1, 0x3C, 0x64}};
    const std::vector<std::vector<uint8_t>> slotOne = {
        {0x82, 0x3C, 0x64}, {0x92, 0x3C, 0x64}, {0xB2, 0x3C, 0x64}, {0xE2, 0x3C, 0x64}};
    EXPECT_EQ(first->messages, slotZero);
    EXPECT_EQ(second->messages, slotOne);

    rack.loadSlot(1, nullptr, nullptr, "no block");
    deliver({packetOf({0x20923C64})});
    EXPECT_EQ(second->messages.size(), slotOne.size()) << "no block, skipped";
    // The rack is local to this test while the controller belongs to the fixture, so the
    // controller must let go of it first.
    controller->setInstrumentRack(nullptr);
}

// Counts a fault when it is destroyed while a send is inside it or on a
// thread other than the one that made it (the MIDI thread must never free).
struct WatchedBlock final : MidiBlock {
    WatchedBlock(std::atomic<int>& sends, std::atomic<int>& faults)
        : sends(sends), faults(faults) {}
    ~WatchedBlock() override {
        // The destructor compares the running thread with the one that built the block, and inside
        // tells whether a send is still under way. The counters are references because they must
        // outlive each block.
        if (inside || std::this_thread::get_id() != owner) ++faults;
    }
    void send(int64_t, uint8_t, std::span<const uint8_t>) override {
        inside = true;
        std::this_thread::yield(); // widens the window a release could fall in
        inside = false;
        ++sends;
    }
    std::atomic<bool> inside{false};
    const std::thread::id owner = std::this_thread::get_id();
    std::atomic<int>& sends;
    std::atomic<int>& faults;
};

TEST_F(MIDIDispatchTest, ABlockReplacedWhileMessagesArriveIsNeverCalledAfterRelease) {
    std::atomic<int> sends{0}, faults{0};
    // No render pass runs here: a replaced slot need not wait for one.
    AUInstrumentRack rack(256, RenderPassGrace([](std::chrono::microseconds) {}));
    controller->setInstrumentRack(&rack);
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        const std::vector<MidiEventPacket> packets{packetOf({0x20903C64})};
        while (!done)
            controller->handleMIDIEventList({.numPackets = 1, .packets = packets});
    });
    int round = 0;
    // EXPECT and not ASSERT: returning early would destroy a thread that is still joinable, which
    // ends the whole program. At least 200 replacements and 200 sends are required, so that the
    // two threads really overlap.
    EXPECT_TRUE(test::eventually([&] {
        rack.loadSlot(0, nullptr, nullptr, "none");
        rack.loadSlot(0, nullptr, std::make_shared<WatchedBlock>(sends, faults), "x");
        return ++round >= 200 && sends >= 200;
    }));
    // The last block is unloaded while the receiver is still running, so this release is tested
    // too. The thread is joined before the rack is detached and the faults are read.
    rack.loadSlot(0, nullptr, nullptr, "none");
    done = true;
    receiver.join();
    controller->setInstrumentRack(nullptr);
    EXPECT_EQ(faults, 0) << "released during a send, or by the MIDI thread";
}

TEST_F(MIDIDispatchTest, SectionNotesTriggerAndOnlyTheirOwnReleaseReleases) {
    looper.transport.midiTriggerMode = MIDITriggerMode::hold;
    looper.transport.loopActive = true;
    looper.transport.loopOut = test::kRigTapeLength;
    note(0, 50, 100);
    EXPECT_EQ(controller->activeSectionNote(), 50);
    EXPECT_TRUE(looper.transport.isPlaying);
    // Sections count from 0, so section 2 of 4 starts at 2/4 of the tape.
    EXPECT_EQ(looper.transport.headPos, test::kRigTapeLength / 2) << "section 2 of 4";
    note(0, 50, 0);
    EXPECT_FALSE(controller->activeSectionNote());
    EXPECT_FALSE(looper.transport.isPlaying);

    note(0, 50, 100);
    // The newer note takes over the section, and from here just its own release may stop playback.
    // Velocity 0 counts as a release.
    note(0, 51, 100);
    note(0, 50, 0);
    EXPECT_EQ(controller->activeSectionNote(), 51);
    EXPECT_TRUE(looper.transport.isPlaying) << "the release of 50 does nothing";
    note(0, 51, 0);
    EXPECT_FALSE(looper.transport.isPlaying);
}

TEST_F(MIDIDispatchTest, ControlChange118ExportsAndMonitoringFiresNothing) {
    int exports = 0;
    controller->setOnExportToKerfin([&] { ++exports; });
    loadMappings({{"cc", 118, 255, "playVol"}});
    cc(5, 118, 0);
    EXPECT_FLOAT_EQ(looper.transport.playVol, 0.0f) << "value 0 goes on to the mappings";
    cc(5, 118, 1);
    EXPECT_EQ(exports, 1);
    // Had value 1 reached the mapping, the volume would have risen above 0.
    EXPECT_FLOAT_EQ(looper.transport.playVol, 0.0f) << "and goes no further";

    InputMonitor monitor;
    monitor.monitoredSource = BindingSource::midi;
    // With a monitor set, messages are recorded there and go no further: neither the export nor
    // play/stop fires. The note came last, so it is the one the monitor keeps.
    controller->setMonitor(&monitor);
    cc(5, 118, 1);
    note(9, 36, 100);
    EXPECT_EQ(exports, 1);
    EXPECT_FALSE(looper.transport.isPlaying);
    ASSERT_TRUE(monitor.lastMIDI.get());
    EXPECT_EQ(monitor.lastMIDI.get()->kind, "note");
    EXPECT_EQ(monitor.lastMIDI.get()->source, "MIDI");
    controller->setMonitor(nullptr);
}

TEST_F(MIDIDispatchTest, RelativeControllersStepByTheirRule) {
    looper.transport.headPos = 4000;
    const struct {
        uint8_t value;
        int64_t step;
    } steps[] = {{1, -200}, {64, 0}, {0, 0}, {11, -242}, {63, -7938}, {127, 200}, {117, 242}};
    for (const auto& s : steps) {
        const int64_t before = looper.transport.headPos;
        cc(0, 28, s.value);
        // The head wraps around the tape. The remainder of a negative number is negative in C++,
        // so the length is added and the remainder taken again. The head is not reset between
        // cases, so each one starts where the last ended.
        const int64_t expected = ((before + s.step) % test::kRigTapeLength + test::kRigTapeLength) %
                                 test::kRigTapeLength;
        EXPECT_EQ(looper.transport.headPos, expected) << int(s.value);
    }
}

TEST_F(MIDIDispatchTest, ContinuousTogglesAndLearnedTargetsFire) {
    // 127 + 128 * 127 is 16383, the largest 14-bit value, and gives the top volume of 2.
    controller->handleMessage("pitchBend", 0, 3, std::nullopt, 127 + 128 * 127);
    EXPECT_FLOAT_EQ(looper.transport.playVol, 2.0f);

    loadMappings({{"cc", 21, 0, "playStop"},
                  {"cc", 7, 0, "trackVol2"},
                  {"cc", 8, 255, "kerfin"},
                  {"note", 5, 0, "nothing"},
                  {"pitchBend", 0, 4, "eat"},
                  {"cc", 9, 0, "trackVol300"}});
    // A toggle needs a value above 64, so 64 itself does nothing and 65 fires.
    cc(0, 21, 64);
    EXPECT_FALSE(looper.transport.isPlaying);
    cc(0, 21, 65);
    EXPECT_TRUE(looper.transport.isPlaying);

    // Track targets count from 0, so trackVol2 needs three tracks to exist.
    looper.tracks(3);
    cc(0, 7, 127);
    EXPECT_FLOAT_EQ(looper.transport.trackVols.load(2), 2.0f);
    cc(0, 9, 127); // no such track target

    int exports = 0;
    controller->setOnExportToKerfin([&] { ++exports; });
    // The mapping was stored with channel 255, which matches channel 11 as well.
    cc(11, 8, 100);
    EXPECT_EQ(exports, 1);
    note(0, 5, 100);                                                   // a target in no table
    controller->handleMessage("pitchBend", 0, 4, std::nullopt, 16383); // never a toggle
    EXPECT_EQ(exports, 1);
}

TEST_F(MIDIDispatchTest, ActionBindingsPressAndReleaseByTheirKind) {
    int presses = 0, releases = 0;
    controller->bindAction("cc:64:0", {"x", [&] { ++presses; }, [&] { ++releases; }});
    // With a release function the controller acts as a held button: 100 presses, 120 is ignored
    // while held, and 10 releases.
    for (uint8_t value : {100, 120, 10})
        cc(0, 64, value);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);

    presses = 0;
    // Binding the same key again replaces the first entry. Without a release function nothing is
    // held, so 100 and 120 each press and 10 does nothing.
    controller->bindAction("cc:64:0", {"x", [&] { ++presses; }, {}});
    for (uint8_t value : {100, 120, 10})
        cc(0, 64, value);
    EXPECT_EQ(presses, 2);

    log("note:36:255");
    log("note:36:9");
    // The binding for the exact channel goes before the one for any channel, and just one of them
    // fires.
    note(9, 36, 100);
    note(3, 36, 100);
    EXPECT_THAT(fired, ElementsAre("note:36:9", "note:36:255"));
    EXPECT_FALSE(looper.transport.isPlaying) << "the binding claimed it";
}

TEST_F(MIDIDispatchTest, TheFocusedSamplerTakesThePadsAndNotes) {
    const MidiObjectRef surface = midi.addDestination("MCU");
    configure([](KorvalinConfig& c) { c.mcuOutputName = "MCU"; });
    // Running the queue connects the surface, which sends it a full refresh. Clearing after that
    // leaves just the messages caused by the notes below.
    test::printedBy([&] { queue.runDue(); });
    midi.clearReceived(surface);
    kerfin.isFocused = true;

    note(9, 37, 100);
    EXPECT_TRUE(kerfin.isRecordArmed().get());
    note(9, 37, 0);
    EXPECT_THAT(midi.received(surface),
                ElementsAre(hexBytes("f0 00 20 6b 7f 42 02 02 16 05 4b 4b 4b f7"),
                            hexBytes("f0 00 20 6b 7f 42 02 02 16 05 50 00 00 f7")));
    note(9, 36, 100); // stop all
    EXPECT_FALSE(looper.transport.isPlaying) << "not the looper's play/stop";

    note(0, 41, 100); // posted: record arm off again
    // The pad on channel 9 took effect within the call, but this note is queued, so the arm stays
    // on until the queue runs.
    EXPECT_TRUE(kerfin.isRecordArmed().get());
    queue.runDue();
    EXPECT_FALSE(kerfin.isRecordArmed().get());

    midi.clearReceived(surface);
    // The current looper mappings are copied into the argument before the load replaces them, so
    // they stay as they were and one sampler mapping is added.
    loadMappings(controller->mappings(), {{"cc", 30, 0, "chVolume"}});
    cc(0, 30, 1);
    EXPECT_THAT(
        midi.received(surface),
        ElementsAre(hexBytes("f0 00 20 6b 7f 42 04 02 60 1f 03 02 3f 00 00 01 \"Kerfin\" 00 02 "
                             "\"Region Volume\" f7")));
}

} // namespace
} // namespace kr
