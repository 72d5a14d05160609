#pragma once

#include "App/KorvalinApp.h"
#include "Platform/Audio/AudioHardware.h"
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/MIDI/VirtualMidiSystem.h"
#include "Platform/Qt/QtMainQueue.h"
#include "State/Actions.h"
#include "State/KorvalinConfig.h"
#include "Views/QtTestApp.h"
#include "support/Eventually.h"
#include "support/ScopedDefaults.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace kr::test {

// One main queue on Qt's loop for the whole test binary: listeners that
// start-up installs for the life of the process keep posting to it.
inline QtMainQueue& appQueue() {
    static QtMainQueue* queue = [] {
        qtApp();
        auto* made = new QtMainQueue;
        MainQueue::install(made);
        return made;
    }();
    return *queue;
}

// Turns Qt's loop until `done` holds or the limit passes; returns `done()`.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = kHangLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Paces the checks only.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Turns Qt's loop for a while, before a check that something did not happen.
// Load can only shorten what the wait covers, never fail a correct program.
inline void pumpFor(std::chrono::milliseconds time) {
    pumpUntil([] { return false; }, time);
}

// Background work that waits until the test lets it run, one piece at a time.
class HeldWork {
public:
    KorvalinApp::BackgroundRunner runner() {
        return [this](std::function<void()> work) { pending_.push_back(std::move(work)); };
    }
    size_t count() const { return pending_.size(); }
    // Runs the oldest piece on a thread of its own, as a worker would.
    void runNext() {
        auto work = std::move(pending_.front());
        pending_.pop_front();
        std::thread(std::move(work)).join();
    }

private:
    std::deque<std::function<void()>> pending_;
};

// A working folder as the configuration folder, fresh user defaults and the
// virtual audio devices; "config.json" written first with the servers off.
class AppRig {
public:
    explicit AppRig(const std::function<void(KorvalinConfig&)>& edit = nullptr) {
        appQueue();
        AudioHardware::install(hardware_.get());
        MidiSystem::install(&midi_);
        KorvalinConfig config;
        config.diagPort = 0;
        config.oscPort = 0;
        if (edit) edit(config);
        config.save(folder_.path());
    }
    ~AppRig() {
        std::filesystem::current_path(previous_);
        AudioHardware::install(nullptr);
        MidiSystem::install(nullptr);
    }
    AppRig(const AppRig&) = delete;
    AppRig& operator=(const AppRig&) = delete;

    const std::filesystem::path& folder() const { return folder_.path(); }
    UserDefaults& defaults() { return defaults_.defaults(); }
    VirtualAudioHardware& hardware() { return *hardware_; }
    VirtualMidiSystem& midi() { return midi_; }

    // Starts the app on held work and lets the device list through: the
    // engine build is the one piece waiting.
    static bool waitingForEngine(KorvalinApp& app, HeldWork& work) {
        app.bootstrap();
        work.runNext();
        return pumpUntil([&] { return work.count() == 1; });
    }
    // Starts the app and waits for start-up to end and its inputs to be open.
    static bool started(KorvalinApp& app) {
        app.bootstrap();
        return pumpUntil([&] { return !app.audioWork && inputsLive(app); });
    }
    // The inputs a take records are open: a take is no longer refused.
    static bool inputsLive(const KorvalinApp& app) {
        return app.actions.get() && app.actions.get()->inputsLive();
    }

private:
    TempDir folder_;
    // The broadcast's stream identity is written at start-up: not in the user's home.
    ScopedEnv stateHome_{"XDG_STATE_HOME", (folder_ / "state").string()};
    std::filesystem::path previous_ = std::filesystem::current_path();
    bool moved_ = (std::filesystem::current_path(folder_.path()), true);
    ScopedDefaults defaults_;
    std::unique_ptr<VirtualAudioHardware> hardware_ = VirtualAudioHardware::standard(appQueue());
    VirtualMidiSystem midi_;
};

// What the built program sees when a test runs it: no display, the virtual
// devices, and the rig's folder as its home and working folder.
class ProgramEnvironment {
public:
    explicit ProgramEnvironment(const AppRig& rig)
        : home_("HOME", rig.folder().string()),
          config_("XDG_CONFIG_HOME", (rig.folder() / "xdg").string()) {}

private:
    ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
    ScopedEnv backend_{"KORVALIN_AUDIO_BACKEND", "virtual"};
    ScopedEnv home_;
    ScopedEnv config_;
};

} // namespace kr::test
