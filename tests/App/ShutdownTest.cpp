#include "App/KorvalinApp.h"
#include "App/TerminationSignal.h"
#include "AppRig.h"
#include "Audio/AudioEngine.h"
#include "Audio/StartupMetrics.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrintedBy.h"
#include "support/ScopedEnv.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace kr {
namespace {

using test::AppRig;
using test::HeldWork;
using test::pumpUntil;
using testing::HasSubstr;
namespace fs = std::filesystem;

TEST(Termination, SIGTERMEndsTheProgramWithTheSessionAndPluginSetupSaved) {
    AppRig rig;
    const test::ProgramEnvironment program(rig);
    test::ChildProcess child({test::korvalinExecutable()});
    // The game pads start last: SIGTERM must still reach the program after them.
    ASSERT_THAT(child.readUntilPrinted("GamepadReader", test::kHangLimit),
                HasSubstr("GamepadReader"));
    ASSERT_TRUE(pumpUntil([&] {
        return test::readFile(rig.folder() / StartupMetrics::kFileName).find("audio ready") !=
               std::string::npos;
    }));
    // A setting a menu saved while the program ran.
    KorvalinConfig edited = KorvalinConfig::load();
    edited.bufferSize = 512;
    edited.save();

    ::kill(child.pid(), SIGTERM);
    EXPECT_EQ(child.waitForExit(test::kHangLimit), 0);
    EXPECT_TRUE(fs::exists(rig.folder() / "session.json"));
    const auto onDisk = nlohmann::json::parse(test::readFile(rig.folder() / "config.json"));
    EXPECT_EQ(onDisk["bufferSize"], 512);
    EXPECT_TRUE(onDisk.contains("auPlugins"));
}

// Whether the process catches SIGTERM, as the kernel reports it.
bool catchesSIGTERM(pid_t pid) {
    std::istringstream status(test::readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// The program's first act catches SIGTERM; one that comes before the main
// loop runs ends start-up there, in order, and saves nothing over the
// session on disk, which start-up has not restored yet.
TEST(Termination, SIGTERMDuringStartUpQuitsInOrderAndSavesNothing) {
    AppRig rig;
    const test::ProgramEnvironment program(rig);
    {
        test::ChildProcess first({test::korvalinExecutable()});
        ASSERT_THAT(first.readUntilPrinted("GamepadReader", test::kHangLimit),
                    HasSubstr("GamepadReader"));
        ::kill(first.pid(), SIGTERM);
        ASSERT_EQ(first.waitForExit(test::kHangLimit), 0);
    }
    const std::string saved = test::readFile(rig.folder() / "session.json");
    ASSERT_FALSE(saved.empty());

    test::ChildProcess child({test::korvalinExecutable()});
    ASSERT_TRUE(test::eventually([&] { return catchesSIGTERM(child.pid()); }));
    ::kill(child.pid(), SIGTERM);
    EXPECT_EQ(child.waitForExit(test::kHangLimit), 0);
    // Everything it printed: the output has ended.
    const std::string printed =
        child.readUntil([](const std::string&) { return false; }, test::kHangLimit);
    EXPECT_THAT(printed, testing::Not(HasSubstr("Session saved")));
    EXPECT_THAT(printed, testing::Not(HasSubstr("Session restored")));
    EXPECT_EQ(test::readFile(rig.folder() / "session.json"), saved);
}

TEST(Termination, OnlyTheFirstInstallActs) {
    test::appQueue();
    TerminationSignal::install();
    QSocketNotifier* first = TerminationSignal::notifier();
    ASSERT_NE(first, nullptr);
    TerminationSignal::install();
    EXPECT_EQ(TerminationSignal::notifier(), first);
}

TEST(Termination, TheSaveWaitsForATrackMergeAndTheAppIsReleasedAfterwards) {
    AppRig rig;
    {
        KorvalinApp app;
        ASSERT_TRUE(AppRig::started(app));
        Actions& actions = *app.actions.get();
        actions.addTrack();
        ASSERT_TRUE(pumpUntil([&] { return app.looperState->trackCount.get() == 2; }));
        actions.beginTrackMerge(false);
        ASSERT_TRUE(pumpUntil([&] { return actions.sessionOperationRunning(); }));
        app.willTerminate();
        EXPECT_FALSE(actions.sessionOperationRunning());
        const auto session = nlohmann::json::parse(test::readFile(rig.folder() / "session.json"));
        EXPECT_EQ(session["trackCount"], 1);
        EXPECT_TRUE(KorvalinConfig::load().auPlugins == AUHostConfig{});
    }
    // A merge in flight when the app goes: the release waits for it.
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    app.actions.get()->addTrack();
    app.actions.get()->beginTrackMerge(false);
}

// What the next modal box said, closed by a timer while it waits for the user.
struct AnsweredBox {
    std::string title;
    std::string text;
    std::string details;
};

AnsweredBox answerNextBox(const std::function<void()>& opening) {
    AnsweredBox said;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        said = {box->windowTitle().toStdString(), box->text().toStdString(),
                box->informativeText().toStdString()};
        box->accept();
    });
    watch.start(10);
    opening();
    return said;
}

// A save that fails at the quit (a folder of the user's stands where
// "session.json" goes, which stops root too) leaves that folder as it was,
// and a box that waits for the user says so.
TEST(Termination, AQuitWhoseSaveFailsSaysSoInABoxAndLeavesWhatIsInTheWay) {
    AppRig rig;
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    const fs::path inTheWay = rig.folder() / "session.json";
    fs::create_directory(inTheWay);
    test::writeFile(inTheWay / "notes.txt", "the user's");

    AnsweredBox box;
    const std::string printed =
        test::printedBy([&] { box = answerNextBox([&] { app.willTerminate(); }); });
    EXPECT_THAT(printed, HasSubstr("Warning: failed to save session state: "));
    EXPECT_EQ(test::readFile(inTheWay / "notes.txt"), "the user's");
    EXPECT_EQ(box.title, "Session Not Saved");
    EXPECT_EQ(box.text, "The session could not be saved.");
    EXPECT_EQ(box.details, "Korvalin could not save the session in " + rig.folder().string() +
                               "; its output says why. The takes of this session are not kept.");
}

TEST(Termination, ClosingTheMainWindowDuringStartUpStoresNoEngine) {
    AppRig rig;
    HeldWork work;
    KorvalinApp app({.background = work.runner()});
    ASSERT_TRUE(AppRig::waitingForEngine(app, work));
    app.shutdown();
    work.runNext();
    ASSERT_TRUE(pumpUntil([&] { return !app.audioWork; }));
    EXPECT_EQ(app.audioEngine.get(), nullptr);
    EXPECT_EQ(app.kerfinState.engine(), nullptr);
    EXPECT_EQ(work.count(), 0u);
}

} // namespace
} // namespace kr
