#include "Input/InputMonitor.h"
#include "MIDI/MIDIController.h"
#include "Platform/Audio/AudioOutputUnit.h"
#include "Platform/Audio/JackAudioHardware.h"
#include "Platform/Audio/JackClients.h"
#include "Platform/MIDI/JackMidiSystem.h"
#include "Platform/MIDI/RtMidiSystem.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/KorvalinConfig.h"
#include "State/LooperState.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/JackDummyServer.h"
#include "support/LooperRig.h"
#include "support/PrintedBy.h"
#include "support/ScopedEnv.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::ChildProcess;

const std::string kDisplayInit = "f0 00 20 6b 7f 42 02 02 40 6a 21 f7";

// What JACK's MIDI dump printed up to the given message, as hex bytes.
std::string dumpedUntil(ChildProcess& dump, const std::string& message) {
    return dump.readUntil(
        [&](const std::string& seen) { return seen.find(message) != std::string::npos; },
        std::chrono::seconds(60));
}

// A controller on a private JACK server, with JACK's own MIDI tools as peers.
class JackMidi : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        system = JackMidiSystem::connect({server.name()});
        ASSERT_TRUE(system);
        MainQueue::install(&queue);
        MidiSystem::install(system.get());
        monitor.monitoredSource = BindingSource::midi;
        controller->setMonitor(&monitor);
    }
    void TearDown() override {
        controller.reset();
        MidiSystem::install(nullptr);
        MainQueue::install(nullptr);
    }

    bool until(const std::function<bool()>& condition) {
        return test::eventuallyOnMain(queue, [&] {
            test::printedBy([&] { queue.runDue(); });
            return condition();
        });
    }

    test::JackDummyServer server{256, test::JackDummyServer::Stoppable::yes};
    test::ScopedEnv serverEnv{"JACK_DEFAULT_SERVER", server.name()};
    std::unique_ptr<JackMidiSystem> system;
    ManualMainQueue queue;
    test::LooperRig looper;
    LooperState state;
    InputMonitor monitor;
    std::shared_ptr<MIDIController> controller =
        std::make_shared<MIDIController>(looper.actions, state);
};

TEST_F(JackMidi, ASequencerStartedLaterIsFoundAndHeard) {
    EXPECT_EQ(test::printedBy([&] { controller->start(); }),
              "MIDI: started (13 mappings, output: none)\n");
    ChildProcess sequencer({"jack_midiseq", "kr-seq", "4800", "0", "60", "2400"});
    ASSERT_TRUE(until([&] {
        const auto& sources = state.midiSources.get();
        return std::ranges::find(sources, "kr-seq:out") != sources.end();
    }));
    EXPECT_TRUE(until([&] { return monitor.lastMIDI.get().has_value(); }));
    const InputMonitor::MIDIEvent heard = *monitor.lastMIDI.get();
    EXPECT_EQ(heard.kind, "note");
    EXPECT_EQ(heard.number, 60);
    EXPECT_EQ(heard.source, "kr-seq:out");
}

TEST_F(JackMidi, TheSurfaceChosenGetsTheFullRefreshByteForByte) {
    test::printedBy([&] { controller->start(); });
    ChildProcess dump({"jack_midi_dump"});
    ASSERT_TRUE(until([&] {
        const auto& destinations = state.midiDestinations.get();
        return std::ranges::find(destinations, "midi-monitor:input") != destinations.end();
    }));
    EXPECT_EQ(test::printedBy([&] { controller->setMCUOutput("midi-monitor:input"); }),
              "MIDI out: midi-monitor:input\n");
    // Display init, the eight lights, then the pictogram with "> STOP".
    const std::string lastLight = "f0 00 20 6b 7f 42 02 02 16 0b 00 05 05 f7";
    const std::string text = dumpedUntil(dump, lastLight);
    EXPECT_NE(text.find(kDisplayInit), std::string::npos) << text;
    EXPECT_LT(text.find(kDisplayInit), text.find(lastLight)) << text;
}

// The reference of the destination of that name, 0 while it is not listed.
MidiObjectRef destinationNamed(const MidiSystem& system, const std::string& name) {
    for (const MidiEndpoint& destination : system.destinations())
        if (destination.name == name) return destination.ref;
    return 0;
}

AudioStatus silence(void*, AudioRenderFlags&, const AudioTimeStamp&, uint32_t frames,
                    AudioBufferList buffers) {
    for (AudioBuffer& buffer : buffers)
        std::fill_n(buffer.data, frames, 0.0f);
    return kAudioNoError;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Our own ports, MIDI and audio, coming and going are no setup change: the
// surface connected at start gets one full refresh, and the next only when
// another client's MIDI port appears.
TEST_F(JackMidi, OnlyOtherClientsMidiPortsRefreshTheSurface) {
    const std::string surface = "midi-monitor:input";
    ChildProcess dump({"jack_midi_dump"});
    {
        auto probe = system->createClient("probe", {});
        ASSERT_TRUE(probe);
        ASSERT_TRUE(test::eventually([&] {
            const auto destinations = system->destinations();
            return std::ranges::find(destinations, surface, &MidiEndpoint::name) !=
                   destinations.end();
        }));
    }
    KorvalinConfig config = KorvalinConfig::load(looper.actions.configFolder());
    config.mcuOutputName = surface;
    config.save(looper.actions.configFolder());
    EXPECT_EQ(test::printedBy([&] { controller->start(); }),
              "MIDI out: " + surface + "\nMIDI: started (13 mappings, output: connected)\n");

    // The program's output stream registers its audio ports and drops them.
    auto hardware = JackAudioHardware::connect(queue, {.serverName = server.name()});
    ASSERT_TRUE(hardware);
    AudioOutputUnit unit(**hardware);
    const auto device = (*hardware)->defaultDevice(AudioScope::output);
    ASSERT_TRUE(device);
    for (AudioStatus status :
         {unit.setDevice(*device), unit.setStreamFormat({48000, 2}),
          unit.setRenderCallback(&silence, nullptr), unit.initialize(), unit.start()})
        ASSERT_EQ(status, kAudioNoError);
    unit.dispose();

    // Another client's port comes after them: once its change has run, theirs have.
    ChildProcess sequencer({"jack_midiseq", "kr-seq", "4800", "0", "60", "2400"});
    ASSERT_TRUE(until([&] {
        const auto& sources = state.midiSources.get();
        return std::ranges::find(sources, "kr-seq:out") != sources.end();
    }));
    // A last refresh that shows playing marks the end of what was sent.
    state.isPlaying = true;
    controller->sendFullFeedback();
    const std::string playingLight = "f0 00 20 6b 7f 42 02 02 16 04 00 50 00 f7";
    const std::string text = dumpedUntil(dump, playingLight);
    ASSERT_NE(text.find(playingLight), std::string::npos) << text;
    const std::string before = text.substr(0, text.rfind(kDisplayInit));
    // A refresh is counted by its first message, the display's init: on a
    // busy machine the later messages of a refresh have been seen to miss the
    // monitor, which says nothing of how many refreshes were sent.
    EXPECT_EQ(occurrences(before, kDisplayInit), size_t{2})
        << "at start and for the sequencer only:\n"
        << before;
}

// SIGSTOP: libjack's requests to a stopped server wait until it goes on.
// A send to a new destination gives up after the bound, and every call after
// it at once, instead of holding the thread that sends (the main thread's
// feedback timer); once the server goes on, a fresh client lists the surface
// again and the message gets through.
TEST_F(JackMidi, CallsToAStoppedServerFailInsteadOfWaiting) {
    const std::string surfaceName = "midi-monitor:input";
    ChildProcess dump({"jack_midi_dump"});
    auto client = system->createClient("probe", {});
    ASSERT_TRUE(client);
    ASSERT_EQ((*client)->createOutputPort("out"), kMidiNoError);
    MidiObjectRef surface = 0;
    ASSERT_TRUE(test::eventually([&] {
        surface = destinationNamed(*system, surfaceName);
        return surface != 0;
    }));

    const std::vector<uint8_t> note{0x90, 0x3c, 0x64};
    server.pause();
    const std::string printed = test::printedBy([&] {
        EXPECT_EQ((*client)->send(surface, note), kMidiMessageSendError);
        EXPECT_NE((*client)->send(surface, note), kMidiNoError);
    });
    EXPECT_EQ(occurrences(printed, "JACK: jack_connect did not return within 2 s"), 1u) << printed;
    EXPECT_EQ(occurrences(printed, "did not return"), 1u) << "the second send failed at once";

    server.resume();
    EXPECT_TRUE(test::eventually([&] {
        const MidiObjectRef listed = destinationNamed(*system, surfaceName);
        return listed != 0 && (*client)->send(listed, note) == kMidiNoError;
    }));
    EXPECT_NE(dumpedUntil(dump, "90 3c 64").find("90 3c 64"), std::string::npos);
}

// The surface chosen while the server is stopped: the held connect takes the
// client, the lists empty as for a lost server, and once the server answers
// a fresh client connects the surface, which gets the full refresh, and the
// sequencer, which is heard again.
TEST_F(JackMidi, TheSurfaceAndSourcesComeBackOnceAStoppedServerAnswers) {
    const std::string surface = "midi-monitor:input";
    ChildProcess dump({"jack_midi_dump"});
    ChildProcess sequencer({"jack_midiseq", "kr-seq", "4800", "0", "60", "2400"});
    test::printedBy([&] { controller->start(); });
    ASSERT_TRUE(until([&] {
        const auto& destinations = state.midiDestinations.get();
        const auto& sources = state.midiSources.get();
        return std::ranges::find(destinations, surface) != destinations.end() &&
               std::ranges::find(sources, "kr-seq:out") != sources.end();
    }));

    server.pause();
    const std::string printed = test::printedBy([&] { controller->setMCUOutput(surface); });
    EXPECT_EQ(occurrences(printed, "JACK: jack_connect did not return within 2 s"), 1u) << printed;
    EXPECT_TRUE(until(
        [&] { return state.midiSources.get().empty() && state.midiDestinations.get().empty(); }));

    monitor.lastMIDI = std::nullopt;
    server.resume();
    EXPECT_TRUE(until([&] {
        const auto& sources = state.midiSources.get();
        return std::ranges::find(sources, "kr-seq:out") != sources.end();
    }));
    const std::string lastLight = "f0 00 20 6b 7f 42 02 02 16 0b 00 05 05 f7";
    EXPECT_NE(dumpedUntil(dump, lastLight).find(kDisplayInit), std::string::npos);
    EXPECT_TRUE(until([&] { return monitor.lastMIDI.get().has_value(); }));
}

// libjack's calls with connections to one destination refused, as the server
// refuses one to a port that went between the list and the connect.
class RefusedDestination {
public:
    explicit RefusedDestination(std::string refused) {
        calls_.connect = [refused = std::move(refused), connect = calls_.connect](
                             jack_client_t* client, const std::string& source,
                             const std::string& destination) {
            return destination == refused ? -1 : connect(client, source, destination);
        };
        installJackCalls(&calls_);
    }
    ~RefusedDestination() { installJackCalls(nullptr); }
    RefusedDestination(const RefusedDestination&) = delete;
    RefusedDestination& operator=(const RefusedDestination&) = delete;

private:
    JackCalls calls_ = libjackCalls();
};

// The output left its destination for another that refused it: the next
// message to the first connects it again instead of going nowhere.
TEST_F(JackMidi, ASendBackAfterARefusedDestinationReachesTheFirst) {
    const std::string surfaceName = "midi-monitor:input";
    const std::string otherName = "kr-other:input";
    ChildProcess dump({"jack_midi_dump"});
    ChildProcess other({"jack_midi_dump", "kr-other"});
    auto client = system->createClient("probe", {});
    ASSERT_TRUE(client);
    ASSERT_EQ((*client)->createOutputPort("out"), kMidiNoError);
    MidiObjectRef surface = 0;
    MidiObjectRef refused = 0;
    ASSERT_TRUE(test::eventually([&] {
        surface = destinationNamed(*system, surfaceName);
        refused = destinationNamed(*system, otherName);
        return surface != 0 && refused != 0;
    }));
    RefusedDestination refusing(otherName);
    // JACK drops what a late cycle writes: a note goes again until the dump shows it.
    const auto heard = [&](uint8_t note, const std::string& shown) {
        return test::eventually([&] {
            return (*client)->send(surface, std::vector<uint8_t>{0x90, note, 0x64}) ==
                       kMidiNoError &&
                   dump.readUntilPrinted(shown, std::chrono::milliseconds(250)).find(shown) !=
                       std::string::npos;
        });
    };

    ASSERT_TRUE(heard(0x3c, "90 3c 64"));
    EXPECT_EQ((*client)->send(refused, std::vector<uint8_t>{0x90, 0x3d, 0x64}),
              kMidiMessageSendError);
    EXPECT_TRUE(heard(0x3e, "90 3e 64"));
}

// A musician who restarts the server gets the controller's MIDI back with it.
TEST_F(JackMidi, LosingTheServerEmptiesTheListsAndItsRestartFillsThemAgain) {
    auto sequencer = std::make_unique<ChildProcess>(
        std::vector<std::string>{"jack_midiseq", "kr-seq", "4800", "0", "60", "2400"});
    test::printedBy([&] { controller->start(); });
    ASSERT_TRUE(until([&] { return !state.midiSources.get().empty(); }));
    server.kill(SIGKILL);
    EXPECT_TRUE(until([&] { return state.midiSources.get().empty(); }));
    EXPECT_TRUE(system->sources().empty());
    EXPECT_TRUE(system->destinations().empty());

    sequencer.reset();
    ASSERT_TRUE(server.start());
    sequencer = std::make_unique<ChildProcess>(
        std::vector<std::string>{"jack_midiseq", "kr-seq", "4800", "0", "60", "2400"});
    EXPECT_TRUE(until([&] {
        const auto& sources = state.midiSources.get();
        return std::ranges::find(sources, "kr-seq:out") != sources.end();
    }));
    monitor.lastMIDI = std::nullopt;
    EXPECT_TRUE(until([&] { return monitor.lastMIDI.get().has_value(); }))
        << "the sequencer's notes are heard again";
}

TEST(AlsaMidi, TheSequencerAnswersWhereItExists) {
    if (!std::filesystem::exists("/dev/snd/seq"))
        GTEST_SKIP() << "no ALSA sequencer device (/dev/snd/seq) on this machine";
    auto alsa = RtMidiSystem::connect();
    ASSERT_TRUE(alsa);
    for (const MidiEndpoint& source : alsa->sources()) {
        ASSERT_TRUE(source.name);
        EXPECT_FALSE(source.name->starts_with("Korvalin:")) << "our own ports are not listed";
    }
}

} // namespace
} // namespace kr
