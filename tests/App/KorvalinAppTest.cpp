/*
 * Tests how the application starts, restores its session, opens its inputs and gives up a
 * cancelled start, seen through its status line, its published objects and its files. Where order
 * matters the background runner is a HeldWork: a job handed over waits there until runNext, so the
 * state between two jobs can be looked at. The jobs come in a fixed order: device list, engine
 * build, session restore, engine start, load of the inputs. After runNext a test pumps until the
 * next job is queued or audioWork is empty, and must do so before it runs another. Tests that need
 * just the finished app go through AppRig::started, and the last one checks the pruning of a menu
 * bar without any app.
 */
#include "App/KorvalinApp.h"

#include "App/MainWindowContent.h"
#include "App/MenuBarPruning.h"
#include "AppRig.h"
#include "Audio/AudioEngine.h"
#include "Audio/StartupMetrics.h"
#include "Audio/StreamSender.h"
#include "Diag/DiagRig.h"
#include "Input/ActionRegistry.h"
#include "Library/SessionSnapshots.h"
#include "MIDI/MIDIController.h"
#include "OSC/OSCController.h"
#include "OSC/OSCEncode.h"
#include "State/Actions.h"
#include "State/InputRoutingStore.h"
#include "State/LooperState.h"
#include "State/SessionPersistence.h"
#include "support/PrintedBy.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace kr {
namespace {

using test::AppRig;
using test::HeldWork;
using test::pumpUntil;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

// A newline at the very end adds no empty entry: "a\nb\n" gives two lines and an empty text gives
// none. The counts taken through metricsLines rest on that.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        found.push_back(line);
    return found;
}

// directory_iterator promises no order, so the names go into a set and two listings of one folder
// can be compared with ==. Subfolders are named but not entered, and a folder that does not exist
// throws.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Other user defaults stand as the standard ones while it lives.
class DefaultsInstalled {
public:
    // The standard defaults in force are not asked for: the caller names in `after` what has to be
    // put back. Both objects are kept by address, so both must outlive this one.
    DefaultsInstalled(UserDefaults& used, UserDefaults& after) : after_(after) {
        UserDefaults::installStandard(&used);
    }
    // Runs on every way out of a test, a failed ASSERT included, so that later tests do not meet
    // defaults whose object is already gone.
    ~DefaultsInstalled() { UserDefaults::installStandard(&after_); }
    // A copy would put `after_` back when it died, while the first object was still meant to be in
    // force.
    DefaultsInstalled(const DefaultsInstalled&) = delete;
    DefaultsInstalled& operator=(const DefaultsInstalled&) = delete;

private:
    // Not owned; it has to be alive still when the destructor installs it.
    UserDefaults& after_;
};

// The timing lines of start-up, without those of the inputs, which open last.
std::vector<std::string> metricsLines(const std::filesystem::path& folder) {
    // Flushed before reading, so that the times noted so far are in the file when it is opened.
    StartupMetrics::flush();
    auto found = lines(test::readFile(folder / StartupMetrics::kFileName));
    // With these left in, the exact counts of four and five lines in the start-up test would also
    // depend on how many inputs have reported by then.
    std::erase_if(found, [](const std::string& line) { return line.starts_with("input "); });
    return found;
}

TEST(KorvalinApp, AFullStartWiresEverythingInOrder) {
    // Channel 5 is there to be changed: the file must read 0 while the engine build is still held,
    // and the printed summary must say inputCh=0.
    AppRig rig([](KorvalinConfig& config) { config.inputChannel = 5; });
    HeldWork work;
    KorvalinApp app({.background = work.runner()});
    // The capture spans the whole start, from bootstrap to the opening of the inputs, since the
    // configuration line is printed somewhere on the way and looked up afterwards.
    testing::internal::CaptureStdout();
    app.bootstrap();
    // bootstrap sets this before it returns: no job has run and nothing has been pumped yet.
    EXPECT_EQ(app.audioStatus.get(), "OPENING AUDIO…");
    ASSERT_EQ(work.count(), 1u); // the device list
    work.runNext();
    ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; })); // the engine build waits

    // The input channel went back to 0 on disk before the engine exists.
    EXPECT_EQ(KorvalinConfig::load().inputChannel, 0);
    // Looked for while the engine build is held, so it has to come from the steps before the
    // engine.
    EXPECT_TRUE(std::filesystem::exists(rig.folder() / "resources.txt"));
    EXPECT_EQ(app.audioEngine.get(), nullptr);
    work.runNext();
    ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; })); // the session restore
    EXPECT_EQ(app.audioStatus.get(), "RESTORING SESSION…");
    work.runNext();
    ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; })); // the engine start
    work.runNext();
    // audioWork ends with the engine start, one job earlier than the status line: the inputs are
    // still to be opened, and the status is cleared once they are.
    ASSERT_TRUE(pumpUntil([&] { return !app.audioWork; }));
    EXPECT_EQ(app.audioStatus.get(), "OPENING INPUTS…");
    work.runNext(); // the inputs open last
    ASSERT_TRUE(pumpUntil([&] { return !app.audioStatus.get(); }));
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_THAT(printed,
                HasSubstr("Config: sampleRate=0.0, bufferSize=128, tape=120.0s, inputCh=0\n"));
    // These two are asserted, not expected, because the lines below dereference them.
    ASSERT_NE(app.audioEngine.get(), nullptr);
    ASSERT_NE(app.actionRegistry.get(), nullptr);
    const auto all = app.actionRegistry.get()->allActions();
    // The count covers the whole registry, so a new action changes it. The id checked next is the
    // last one registered; an action added behind it changes that line as well.
    EXPECT_EQ(all.size(), 137u);
    EXPECT_EQ(all.back().id, "session_save_new");
    EXPECT_NE(app.bindingStore.get(), nullptr);
    EXPECT_NE(app.midiController.get(), nullptr);
    // The snapshots must hold the very object the app publishes, so pointers are compared.
    EXPECT_EQ(app.snapshots().actions, app.actions.get());

    // The mirror follows the engine's transport.
    const int64_t tapeLength = app.audioEngine.get()->transport()->tapeLength;
    // The looper state gets the value through a later sync and not at the moment the engine
    // appears, hence the pumping.
    EXPECT_TRUE(pumpUntil([&] { return app.looperState->tapeLength.get() == tapeLength; }));

    const auto timing = metricsLines(rig.folder());
    // Asserted because the loop below reads timing[0] to timing[3].
    ASSERT_EQ(timing.size(), 4u);
    // The file must hold these in this order, each as label, colon and seconds with exactly three
    // decimals: "begin: 0.012s" matches, "begin: 0.01s" does not.
    const char* labels[] = {"begin", "output prepared", "session restored", "audio ready"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_THAT(timing[i], MatchesRegex(std::string(labels[i]) + ": [0-9]+\\.[0-9]{3}s"));
    // The lag probe reports once its fifty passes are done.
    EXPECT_TRUE(pumpUntil([&] { return metricsLines(rig.folder()).size() == 5; }));
    // The probe's line comes behind the four others, so it is the last one.
    EXPECT_THAT(metricsLines(rig.folder()).back(),
                MatchesRegex("UI worst dispatch lag: [0-9]+\\.[0-9]{3}s"));
}

// One row of the table below: `edit` shapes the configuration before the app exists, `check` looks
// at the app once it has started, together with all it printed until then. The name goes into the
// trace of a failure.
struct ConfigCase {
    const char* name;
    std::function<void(KorvalinConfig&)> edit;
    std::function<void(KorvalinApp&, const std::string& printed)> check;
};

TEST(KorvalinApp, TheConfigurationDecidesWhatStartUpMakes) {
    const ConfigCase cases[] = {
        {"no diagnostics on port 0",
         [](KorvalinConfig& c) {
             // Switched on, so that port 0 is the one reason left for the server to be missing.
             c.diagEnabled = true;
             c.diagPort = 0;
         },
         [](KorvalinApp& app, const std::string&) { EXPECT_EQ(app.diagServer(), nullptr); }},
        {"no OSC on port 0", [](KorvalinConfig& c) { c.oscPort = 0; },
         [](KorvalinApp& app, const std::string&) { EXPECT_EQ(app.oscController(), nullptr); }},
        {"OSC with its registry and outbound target",
         [](KorvalinConfig& c) {
             c.oscPort = 9123;
             c.oscOutEnabled = true;
             c.oscOutPort = 9124;
         },
         [](KorvalinApp& app, const std::string&) {
             ASSERT_NE(app.oscController(), nullptr);
             // The same registry object and not one of its own: the actions that come in over OSC
             // are those the rest of the app runs.
             EXPECT_EQ(app.oscController()->registry, app.actionRegistry.get());
             // Asserted because the next line reads through the optional.
             ASSERT_TRUE(app.oscController()->outbound());
             EXPECT_EQ(app.oscController()->outbound()->port, 9124);
         }},
        {"relay without URL is silent", [](KorvalinConfig& c) { c.relayEnabled = true; },
         [](KorvalinApp& app, const std::string& printed) {
             // Switched on but with nowhere to send: no sender and no word about it. The next case
             // has a URL that cannot be used, and that one is reported.
             EXPECT_EQ(app.relaySender(), nullptr);
             EXPECT_THAT(printed, Not(HasSubstr("stream:")));
         }},
        {"relay with a non-http URL",
         [](KorvalinConfig& c) {
             c.relayEnabled = true;
             // Not empty, but with a scheme other than http, so it gets past the silent case and
             // ends in the printed refusal.
             c.relayURL = "ftp://x";
         },
         [](KorvalinApp& app, const std::string& printed) {
             EXPECT_EQ(app.relaySender(), nullptr);
             EXPECT_THAT(printed, HasSubstr("stream: invalid relay config; skipping\n"));
         }},
        {"relay in opus mode",
         [](KorvalinConfig& c) {
             c.relayEnabled = true;
             c.relayURL = "http://127.0.0.1:9/relay";
             c.relayMode = "opus";
         },
         [](KorvalinApp& app, const std::string&) {
             ASSERT_NE(app.relaySender(), nullptr);
             // Just the sender's existence and its mode are looked at; no relay has to answer.
             EXPECT_EQ(app.relaySender()->mode(), StreamSender::Mode::opus);
         }},
        {"trigger mode 7 is held at 2", [](KorvalinConfig& c) { c.midiTriggerMode = 7; },
         [](KorvalinApp& app, const std::string&) {
             // A mode beyond the range is brought to the nearer end: 7 becomes 2, which is
             // persistent, and in the next case -1 becomes 0, which is normal.
             EXPECT_EQ(app.audioEngine.get()->transport()->midiTriggerMode,
                       MIDITriggerMode::persistent);
         }},
        {"trigger mode -1 is held at 0",
         [](KorvalinConfig& c) {
             c.midiTriggerMode = -1;
             // The two flags share the case with the trigger mode: they must arrive in the
             // transport as they were configured.
             c.linearInterp = true;
             c.busInputEnabled = false;
         },
         [](KorvalinApp& app, const std::string&) {
             TransportState& transport = *app.audioEngine.get()->transport();
             EXPECT_EQ(transport.midiTriggerMode, MIDITriggerMode::normal);
             EXPECT_TRUE(transport.linearInterp);
             EXPECT_FALSE(transport.busInputEnabled);
         }},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder and app for each case, so no setting carries over. The app is declared
        // after the rig and so destroyed before it.
        AppRig rig(c.edit);
        KorvalinApp app;
        // The whole start is captured, since the relay cases judge by what was printed on the way.
        const std::string printed = test::printedBy([&] { ASSERT_TRUE(AppRig::started(app)); });
        c.check(app, printed);
    }
}

// The OSC listener opens before the action registry exists: an action heard
// in between waits for it rather than vanish.
TEST(KorvalinApp, AnOSCActionHeardBeforeTheActionsAreWiredWaitsForThem) {
    asio::io_context context;
    // Port 0 asks the system for any free port. The sender keeps its own open while the probe
    // below looks for another, so the two cannot get the same number.
    asio::ip::udp::socket sender(context, {asio::ip::udp::v4(), 0});
    // The probe socket closes when the lambda returns, which leaves its port free for the app to
    // listen on.
    const uint16_t port = [&] {
        asio::ip::udp::socket probe(context, {asio::ip::udp::v4(), 0});
        return probe.local_endpoint().port();
    }();
    AppRig rig([&](KorvalinConfig& c) { c.oscPort = port; });
    HeldWork work;
    KorvalinApp app({.background = work.runner()});
    test::printedBy([&] {
        ASSERT_TRUE(AppRig::waitingForEngine(app, work));
        work.runNext(); // the engine build; the restore is next
        ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; }));
        work.runNext(); // the restore; the engine start is next, the listener open
        ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; }));
        // This is the gap under test: the listener is open and there is no registry yet. If the
        // order of start-up changed, the test would stop here instead of passing without having
        // tested anything.
        ASSERT_NE(app.oscController(), nullptr);
        ASSERT_EQ(app.actionRegistry.get(), nullptr);

        // The count is read under the transport's lock and returned by value, so the lock is
        // released before the comparison and not held while pumpUntil turns.
        const auto trackCount = [&] {
            TransportState& transport = *app.audioEngine.get()->transport();
            const std::lock_guard lock(transport);
            return transport.trackCount;
        };
        const int64_t tracks = trackCount();
        sender.send_to(asio::buffer(OSCEncode::message("/kr/action/track_add", {})),
                       {asio::ip::address_v4::loopback(), port});
        // Proves that the datagram has reached the controller. Without this wait the check below
        // would also pass for a message that is still on its way.
        ASSERT_TRUE(pumpUntil([&] { return app.oscController()->bytesWaiting() > 0; }));
        // Gives an action that is carried out too early the time to show up in the track count.
        test::pumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(trackCount(), tracks) << "held until the actions are wired";
        // The engine start, after which the actions are wired: the message kept back must now add
        // its one track, without being sent again.
        work.runNext();
        ASSERT_TRUE(pumpUntil([&] { return !app.audioWork; }));
        EXPECT_TRUE(pumpUntil([&] { return trackCount() == tracks + 1; }));
    });
}

TEST(KorvalinApp, TheRoutingStoreShowsTheEnabledInputsOpeningBeforeTheEngine) {
    // One enabled input, and none at all.
    const std::optional<std::string> uids[] = {"virtual-in", std::nullopt};
    for (const auto& uid : uids) {
        SCOPED_TRACE(uid.value_or("none"));
        AppRig rig([&](KorvalinConfig& c) { c.inputDeviceUID = uid; });
        HeldWork work;
        KorvalinApp app({.background = work.runner()});
        ASSERT_TRUE(AppRig::waitingForEngine(app, work));
        const auto& devices = app.inputRouting().devices().get();
        if (uid) {
            EXPECT_THAT(app.inputRouting().enabledUIDs().get(), ElementsAre(*uid));
            // Asserted because devices[0] is read next. The device is listed with a status of its
            // own although no engine exists to open it.
            ASSERT_EQ(devices.size(), 1u);
            EXPECT_EQ(devices[0]->status().get(), "Opening input…");
        } else {
            EXPECT_TRUE(app.inputRouting().enabledUIDs().get().empty());
            EXPECT_TRUE(devices.empty());
        }
    }
}

// The inputs open last, after start-up has ended: until they are live the
// status line says so, and a take is refused aloud instead of recorded silent.
TEST(KorvalinApp, ATakeBeforeTheInputsAreLiveIsRefusedAloud) {
    AppRig rig;
    HeldWork work;
    KorvalinApp app({.background = work.runner()});
    ASSERT_TRUE(AppRig::waitingForEngine(app, work));
    // waitingForEngine leaves the engine build queued, so the first pass finds its job at once;
    // the later ones pump until the job before has led to the next.
    for (const char* step : {"the engine build", "the restore", "the engine start"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; }));
        work.runNext();
    }
    ASSERT_TRUE(pumpUntil([&] { return !app.audioWork; }));
    // audioWork is empty while a job still waits: start-up counts as ended without the inputs, and
    // this is the stretch in which a take must be refused.
    ASSERT_EQ(work.count(), 1u) << "the inputs' load waits";
    EXPECT_EQ(app.audioStatus.get(), "OPENING INPUTS…");
    // The refusal comes within the call itself: one printed line and a new text in the status,
    // both there without pumping.
    EXPECT_EQ(test::printedBy([&] { app.actions.get()->recToggle(); }),
              "Record: take refused, the inputs are not live yet\n");
    EXPECT_EQ(app.audioStatus.get(), "TAKE REFUSED: OPENING INPUTS…");
    TransportState& transport = *app.audioEngine.get()->transport();
    {
        // Taken from the transport under its lock and not from the looper state, which follows
        // later and could still show an old value.
        const std::lock_guard lock(transport);
        EXPECT_FALSE(transport.isRecording);
    }

    test::printedBy([&] {
        work.runNext();
        ASSERT_TRUE(pumpUntil([&] { return !app.audioStatus.get(); }));
    });
    // One live input is what has changed since the refusal.
    EXPECT_EQ(app.audioEngine.get()->inputCount(), 1);
    // The very call that was refused before now starts the take; the looper state shows it after a
    // sync, so the check pumps.
    app.actions.get()->recToggle();
    EXPECT_TRUE(pumpUntil([&] { return app.looperState->isRecording.get(); }));
}

TEST(KorvalinApp, AStartedAppStartsOnceAndACancelledStartLeavesNoEngine) {
    {
        // The first rig and app live in a scope of their own and are gone before the second rig is
        // made.
        AppRig rig;
        KorvalinApp app;
        ASSERT_TRUE(AppRig::started(app));
        AudioEngine* engine = app.audioEngine.get();
        // A second bootstrap on a running app must be without effect: no work, no status, and the
        // engine still the same object.
        app.bootstrap();
        EXPECT_FALSE(app.audioWork);
        EXPECT_EQ(app.audioStatus.get(), std::nullopt);
        EXPECT_EQ(app.audioEngine.get(), engine);
    }
    AppRig rig;
    HeldWork work;
    KorvalinApp app({.background = work.runner()});
    ASSERT_TRUE(AppRig::waitingForEngine(app, work));
    // A device change is waiting as well. It must not bring a cancelled start back to life, which
    // is why the job count is checked to be 0 further down.
    app.pendingAudioChange = true;
    // The cancel does not take back the job already handed over: it is still run below, audioWork
    // ends after it, and the engine it was building must not be published.
    app.cancelStartup(); // the main window went away during the engine build
    work.runNext();
    ASSERT_TRUE(pumpUntil([&] { return !app.audioWork; }));
    EXPECT_EQ(app.audioEngine.get(), nullptr);
    EXPECT_EQ(app.actions.get(), nullptr);
    EXPECT_EQ(app.audioStatus.get(), std::nullopt);
    EXPECT_EQ(work.count(), 0u);
    // The next start begins afresh.
    app.bootstrap();
    // A cancel is not final: the same app takes a new bootstrap, which has work under way again.
    EXPECT_TRUE(app.audioWork);
}

// A quit waits for the start-up worker, and a large session takes long to
// read: a start cancelled while the session is restored reads no further,
// goes no further and leaves the saved session where it was.
TEST(KorvalinApp, AStartCancelledDuringTheRestoreStopsItAndKeepsTheSavedSession) {
    AppRig rig;
    {
        // The first app is there to put a real session on disk; it is destroyed at the end of the
        // scope.
        KorvalinApp first;
        ASSERT_TRUE(AppRig::started(first));
        AudioEngine& engine = *first.audioEngine.get();
        test::printedBy([&] {
            ASSERT_TRUE(SessionPersistence::save(*engine.transport(), engine.tapeSlots()));
        });
    }
    // Listed once the first app is gone, so whatever it wrote up to its end belongs to the state
    // that must not change.
    const auto saved = namesIn(rig.folder());
    // Makes sure there is a session to lose; otherwise the comparison at the end would prove
    // nothing about it.
    ASSERT_THAT(saved, Contains("session.json"));

    HeldWork work;
    KorvalinApp app({.background = work.runner()});
    ASSERT_TRUE(AppRig::waitingForEngine(app, work));
    work.runNext(); // the engine build; the restore is next
    ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; }));
    // The restore is queued but has not begun: the cancel has to be seen by the job itself once it
    // runs.
    app.cancelStartup();
    const std::string printed = test::printedBy([&] {
        work.runNext();
        ASSERT_TRUE(pumpUntil([&] { return !app.audioWork; }));
    });
    // The line of a completed restore must be missing, so the job has ended without getting that
    // far.
    EXPECT_THAT(printed, Not(HasSubstr("Session restored")));
    EXPECT_EQ(app.actions.get(), nullptr);
    EXPECT_EQ(app.audioEngine.get(), nullptr);
    EXPECT_EQ(work.count(), 0u);
    // Compares names, not contents: no file was added, removed or renamed by the restore that
    // stopped.
    EXPECT_EQ(namesIn(rig.folder()), saved);
}

// The restore runs on a worker. While it is under way the main thread turns,
// the diagnostics answer with the state, and a performer key is refused with
// a word in the status instead of vanishing; once the session is back, keys
// reach the bindings.
TEST(KorvalinApp, DuringTheRestoreTheStateAnswersAndKeysAreRefusedAloud) {
    const uint16_t port = test::freePort();
    AppRig rig([&](KorvalinConfig& config) {
        config.diagEnabled = true;
        config.diagPort = port;
    });
    HeldWork work;
    KorvalinApp app({.background = work.runner()});
    ASSERT_TRUE(AppRig::waitingForEngine(app, work));
    work.runNext(); // the engine build; the restore waits
    ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; }));
    ASSERT_EQ(app.audioStatus.get(), "RESTORING SESSION…");

    // Written by the client thread and read here after join, so no lock is needed.
    std::string answer;
    std::atomic<bool> answered = false;
    // The request blocks until it is answered, so a second thread makes it while the main thread
    // goes on pumping.
    std::thread client([&] {
        answer = test::exchange(port, "GET /state HTTP/1.1\r\n\r\n");
        answered = true;
    });
    // Pumped before join: joining first would hold the main thread still while the answer is
    // awaited.
    EXPECT_TRUE(pumpUntil([&] { return answered.load(); }));
    client.join();
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));

    // A bare widget with the application's title takes the keys. No MainWindowContent is made, so
    // the refusal has to reach audioStatus without it.
    QWidget window;
    window.setWindowTitle("Korvalin");
    window.show();
    // Press and release, as from a keyboard, with 65 as the native scan code next to
    // Qt::Key_Space. sendEvent delivers within the call, so the status can be checked right after
    // it.
    const auto type = [&window] {
        for (const QEvent::Type kind : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(kind, Qt::Key_Space, {}, 65, 0, 0, " ");
            QApplication::sendEvent(&window, &key);
        }
    };
    type();
    EXPECT_EQ(app.audioStatus.get(), "KEY REFUSED: RESTORING SESSION…");

    work.runNext(); // the restore
    ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; }));
    work.runNext(); // the engine start
    ASSERT_TRUE(pumpUntil([&] { return !app.audioWork; }));
    EXPECT_EQ(app.audioStatus.get(), "OPENING INPUTS…");
    work.runNext(); // the inputs' load
    ASSERT_TRUE(pumpUntil([&] { return !app.audioStatus.get(); }));
    // The refused key was not kept for later: nothing plays although the app is ready. The second
    // key starts it, which shows that the way to the bindings is open.
    EXPECT_FALSE(app.looperState->isPlaying.get());
    type();
    EXPECT_TRUE(pumpUntil([&] { return app.looperState->isPlaying.get(); }));
}

// A folder that cannot be written (a file stands where the user defaults
// folder should be: that stops root too) is named in the status from the
// first status of start-up on, under whatever start-up or a device swap
// does, and stays there once they are done.
TEST(KorvalinApp, AFolderItCannotWriteStaysInTheStatusFromTheStartOn) {
    AppRig rig;
    test::writeFile(rig.folder() / "home", "a file, not a folder");
    const std::filesystem::path folder = rig.folder() / "home/.config/Korvalin";
    // Declared before the object that installs it, so it is still alive when that one puts the
    // rig's defaults back.
    UserDefaults unwritable(folder / "defaults.json");
    // Stands before the app and its content are made, so both meet the folder that cannot be
    // written from their first step on.
    const DefaultsInstalled installed(unwritable, rig.defaults());
    // Names the folder, not defaults.json in it.
    const std::string warning = "SETTINGS WILL NOT BE KEPT: CANNOT WRITE " + folder.string();
    HeldWork work;
    KorvalinApp app({.background = work.runner()});
    MainWindowContent content(app);
    content.resize(800, 300);
    // Needed for the checks: a child widget does not count as visible while its window is hidden.
    content.show();
    // A hidden overlay reads as an empty text, so one comparison covers both whether the status is
    // shown and what it says.
    const auto shown = [&] {
        const QLabel& status = *content.statusOverlay();
        return status.isVisible() ? status.text().toStdString() : "";
    };
    // Start-up or the swap ends, and the inputs are open.
    const auto finish = [&] {
        const auto done = [&] { return !app.audioWork && AppRig::inputsLive(app); };
        // Runs whatever job is waiting, and pumps when there is none. The pump also ends on
        // done(), because the last job leads to no further one and waiting for a job alone would
        // run into the time limit. A failed ASSERT leaves the lambda and so ends the loop.
        while (!done())
            if (work.count() > 0)
                work.runNext();
            else
                ASSERT_TRUE(pumpUntil([&] { return work.count() > 0 || done(); }));
    };

    // The reason is that of the system: a path that leads through a file fails with "Not a
    // directory", whatever rights the user has. The line is printed within bootstrap.
    EXPECT_EQ(test::printedBy([&] { app.bootstrap(); }),
              "Storage: cannot write in " + folder.string() +
                  ": Not a directory; the settings will not be kept\n");
    // The passing status is on top and the warning on a line of its own below it; the next checks
    // change the upper line and keep the lower.
    EXPECT_EQ(shown(), "OPENING AUDIO…\n" + warning);
    work.runNext();
    ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; })); // the engine build
    work.runNext();
    ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; })); // the session restore
    EXPECT_EQ(shown(), "RESTORING SESSION…\n" + warning);
    QWidget window;
    window.setWindowTitle("Korvalin");
    window.show();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, {}, 65, 0, 0, " ");
    QApplication::sendEvent(&window, &key);
    EXPECT_EQ(shown(), "KEY REFUSED: RESTORING SESSION…\n" + warning);
    finish();
    // The passing texts are gone and the overlay stays up with the warning alone.
    EXPECT_EQ(shown(), warning);

    app.hotSwapAudioDevices();
    // Checked straight after the call: the swap sets its status before any of its jobs has run.
    EXPECT_EQ(shown(), "CONNECTING INPUTS…\n" + warning);
    finish();
    EXPECT_EQ(shown(), warning);
}

// The stage draws from the looper state: each tape that the restore has put in
// its slot is there for it while the rest of the session is still being read,
// long before the session is playable.
TEST(KorvalinApp, TheTracksOfTheRestoredSessionShowAsTheirTapesComeBack) {
    AppRig rig;
    // More than the one track that a fresh app has, so a count of 3 can come from nothing but the
    // saved session.
    constexpr int64_t kTracks = 3;
    {
        KorvalinApp first;
        ASSERT_TRUE(AppRig::started(first));
        AudioEngine& engine = *first.audioEngine.get();
        TransportState& transport = *engine.transport();
        // A tape as long as the transport's, with one frame recorded: the write end of 1 is far
        // from the full length, so the two cannot be mistaken for each other below.
        const auto take = std::make_shared<TapeBuffer>(transport.sampleRate,
                                                       TapeBuffer::Frames{transport.tapeLength});
        take->setSample(0, 0.5f);
        take->setWriteEnd(1);
        {
            // The count and the slot change together under the lock, so nobody who takes it sees
            // three tracks without the third one's tape.
            std::lock_guard lock(transport);
            transport.trackCount = kTracks;
            // The slot of the last track: with kTracks at 3 this is slotIndex(0, 2).
            engine.tapeSlots().install(TapeSlots::slotIndex(0, kTracks - 1), take);
        }
        test::printedBy(
            [&] { ASSERT_TRUE(SessionPersistence::save(transport, engine.tapeSlots())); });
    }

    HeldWork work;
    KorvalinApp app({.background = work.runner()});
    ASSERT_TRUE(AppRig::waitingForEngine(app, work));
    work.runNext(); // the engine build; the restore waits
    ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; }));
    LooperState& state = *app.looperState;
    // Still the count of a fresh app, so the step to 3 has to happen while the restore runs.
    EXPECT_EQ(state.trackCount.get(), 1);

    // What the stage had when the last track came, and what start-up had done.
    std::optional<float> shownSample;
    // The starting values fail the checks below: no sample, a write end of 0 and playable set. A
    // callback that misses the third track therefore cannot pass unnoticed.
    int64_t shownWriteEnd = 0;
    bool playable = true;
    // Takes its picture at the moment the count becomes 3 and passes over other counts, or a state
    // without slots. The returned subscription is kept in a variable for as long as the calls are
    // wanted.
    const auto shown = state.trackCount.subscribe([&](int64_t tracks) {
        if (tracks != kTracks || !state.tapeSlots.get()) return;
        const auto tape = state.tapeSlots.get()->tape(TapeSlots::slotIndex(0, kTracks - 1));
        // The sample counts as shown when the tape also knows its one recorded frame; a tape
        // without its write end leaves shownSample empty.
        if (tape && tape->writeEnd() == 1) shownSample = tape->sample(0);
        shownWriteEnd = state.syncedMaxWriteEnd.get();
        // Start-up has gone too far if the actions exist or the status has left the restore;
        // either would mean that the tapes came late.
        playable = app.actions.get() != nullptr || app.audioStatus.get() != "RESTORING SESSION…";
    });
    test::printedBy([&] { work.runNext(); }); // the restore
    ASSERT_TRUE(pumpUntil([&] { return work.count() == 1; }));
    EXPECT_EQ(shownSample, 0.5f);
    // The stage's view is the recorded frame, not the whole tape.
    EXPECT_EQ(shownWriteEnd, 1);
    EXPECT_FALSE(playable);

    work.runNext(); // the engine start
    ASSERT_TRUE(pumpUntil([&] { return !app.audioWork; }));
    // The engine start must not set the count back.
    EXPECT_EQ(state.trackCount.get(), kTracks);

    // The window closed once the tapes showed: the stage lets go of them with
    // the engine.
    HeldWork closed;
    // A second app on the same folder restores the same saved session; this one is cancelled on
    // the way.
    KorvalinApp closing({.background = closed.runner()});
    ASSERT_TRUE(AppRig::waitingForEngine(closing, closed));
    closed.runNext();
    ASSERT_TRUE(pumpUntil([&] { return closed.count() == 1; }));
    // Cancels from inside the notification, as soon as slots are published: the restore is then
    // under way with its tapes already on show.
    const auto cancel = closing.looperState->tapeSlots.subscribe([&](TapeSlots* slots) {
        if (slots) closing.cancelStartup();
    });
    test::printedBy([&] { closed.runNext(); });
    ASSERT_TRUE(pumpUntil([&] { return !closing.audioWork; }));
    EXPECT_EQ(closing.audioEngine.get(), nullptr);
    // The state holds a plain pointer to the slots. It must be cleared when the engine goes, or
    // the stage would draw from memory that is no longer there.
    EXPECT_EQ(closing.looperState->tapeSlots.get(), nullptr);
}

TEST(KorvalinApp, ControlChange118ExportsTheLoopOrTheWholeTapeToTheSampler) {
    AppRig rig;
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    TransportState& transport = *app.audioEngine.get()->transport();
    MIDIController& midi = *app.midiController.get();
    // Handed straight to the controller, so no MIDI device is needed.
    const auto onExport = [&] { midi.handleMessage("cc", 118, 0, 127, std::nullopt); };
    // No loop is active yet, so the whole tape goes over and the printed sample count is the tape
    // length.
    EXPECT_EQ(test::printedBy(onExport), "CC 118: exported " +
                                             std::to_string(transport.tapeLength) +
                                             " samples to Kerfin (4 divisions)\n");
    EXPECT_EQ(app.kerfinState.length(), transport.tapeLength);
    {
        std::lock_guard guard(transport);
        transport.loopActive = true;
        // An active loop from 1000 to 1000 has no length: there is nothing to export, and the call
        // neither prints nor falls back to the whole tape.
        transport.loopIn = transport.loopOut = 1000;
    }
    EXPECT_EQ(test::printedBy(onExport), "");
}

TEST(KorvalinApp, ACorruptConfigurationStartsOnDefaultsAndMicrophoneDenialOnlyWarns) {
    AppRig rig;
    test::writeFile(rig.folder() / "config.json", "{ not json");
    // Held by pointer so that the app can be made inside the capture, which its warnings need, and
    // still be looked at afterwards.
    std::unique_ptr<KorvalinApp> app;
    const std::string printed = test::printedBy([&] {
        // The answer is no and comes at once, within the request itself; start-up has to go on all
        // the same.
        app = std::make_unique<KorvalinApp>(KorvalinApp::Environment{
            .requestMicrophoneAccess = [](auto answer) { answer(false); }});
        ASSERT_TRUE(AppRig::started(*app));
    });
    EXPECT_THAT(printed, HasSubstr("Warning: microphone access denied\n"));
    EXPECT_THAT(printed, HasSubstr("Warning: Failed to parse config.json, using defaults: "));
    EXPECT_NE(app->audioEngine.get(), nullptr);
    // Compared with the engine settings of a default-made configuration: nothing of the broken
    // file has come through.
    EXPECT_EQ(app->audioEngine.get()->config(), KorvalinConfig{}.audioEngineConfig());
}

TEST(KorvalinApp, AnEarlierInstallIsKnownByItsConfigurationFile) {
    // An empty folder at first, which must give no version at all.
    test::TempDir folder;
    EXPECT_EQ(KorvalinApp::existingInstallVersion(folder.path()), std::nullopt);
    // An empty object is enough: the file's presence decides, as it names no version itself.
    test::writeFile(folder / "config.json", "{}");
    EXPECT_EQ(KorvalinApp::existingInstallVersion(folder.path()), "1.0.0");
}

TEST(MenuBarPruning, OnlyTheFirstFormatMenuGoes) {
    test::appQueue();
    struct Case {
        std::vector<QString> titles;
        std::vector<QString> left;
    };
    // In turn: no such menu, so nothing goes; two of them, of which the second stays; and titles
    // that differ by a letter or by case, which do not match.
    const Case cases[] = {
        {{"Audio", "Options"}, {"Audio", "Options"}},
        {{"Format", "Audio", "Format"}, {"Audio", "Format"}},
        {{"Formats", "format"}, {"Formats", "format"}},
    };
    for (const Case& c : cases) {
        QMenuBar bar;
        for (const QString& title : c.titles)
            bar.addMenu(title);
        removeFirstMenuTitled(bar, "Format");
        std::vector<QString> left;
        for (QAction* item : bar.actions())
            left.push_back(item->text());
        // The order of the menus that stay is compared as well.
        EXPECT_EQ(left, c.left);
    }
}

} // namespace
} // namespace kr
