// The program's start on a saved session of 20 tracks with 2-minute tapes, as
// the application runs it: the main window open, the session restored on the
// start-up worker while a 10 ms lag probe ticks on the main thread and a client
// asks the diagnostics for GET /state every 50 ms. Reports the time from
// the application's making to a playable session (the engine running with the
// session in place), the worst lateness of the main thread, the slowest state answer and
// the answers that came without a document, and resident memory: after the
// start, its growth, and the growth of its peak during the start.
// takeMillis 0 is an empty session (none saved), the others sessions with a
// take of that length on each track. The session's files stay in the page
// cache between iterations, as after a quit.
#include "App/KorvalinApp.h"
#include "LagProbe.h"
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/MIDI/VirtualMidiSystem.h"
#include "Platform/Qt/QtMainQueue.h"
#include "Platform/Settings/UserDefaults.h"
#include "SessionBench.h"
#include "State/KorvalinConfig.h"
#include "State/SessionPersistence.h"

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kr::bench::kRate;
using kr::bench::residentMB;

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A loopback port that nobody listens on now.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One GET /state on a connection of its own: the whole answer, or nothing
// when no server listens yet.
std::string getState(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string_view request = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[1 << 16];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return answer;
}

// Asks for the state every 50 ms from a thread of its own until stopped.
class StatePoller {
public:
    static constexpr auto kInterval = std::chrono::milliseconds(50);

    explicit StatePoller(uint16_t port) : thread_([this, port] { run(port); }) {}
    ~StatePoller() { stop(); }
    StatePoller(const StatePoller&) = delete;
    StatePoller& operator=(const StatePoller&) = delete;

    // Its last question needs the main thread to answer: the event loop turns
    // until the thread has ended.
    void stop() {
        stopped_ = true;
        while (!finished_)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (thread_.joinable()) thread_.join();
    }
    double worstMs() const { return std::chrono::duration<double, std::milli>(worst_).count(); }
    int answered() const { return answered_; }
    // The server answers "{}" when the main thread gave it no document in time.
    int withoutDocument() const { return withoutDocument_; }

private:
    void run(uint16_t port) {
        auto next = Clock::now();
        while (!stopped_) {
            const auto sent = Clock::now();
            const std::string answer = getState(port);
            if (!answer.empty()) {
                worst_ = std::max(worst_, Clock::now() - sent);
                ++answered_;
                if (answer.ends_with("\r\n\r\n{}")) ++withoutDocument_;
            }
            next += kInterval;
            std::this_thread::sleep_until(next);
        }
        finished_ = true;
    }

    std::atomic<bool> stopped_ = false;
    std::atomic<bool> finished_ = false;
    Clock::duration worst_{};
    int answered_ = 0;
    int withoutDocument_ = 0;
    std::thread thread_;
};

// A folder of its own as the program's configuration folder, home and
// working folder, with the virtual devices and fresh user defaults.
class ProgramFolder {
public:
    ProgramFolder() {
        fs::create_directories(folder_);
        fs::current_path(folder_);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            setenv(name, folder_.c_str(), 1);
        kr::UserDefaults::installStandard(&defaults_);
        kr::MainQueue::install(&queue_);
        kr::AudioHardware::install(hardware_.get());
        kr::MidiSystem::install(&midi_);
    }
    ~ProgramFolder() {
        kr::MidiSystem::install(nullptr);
        kr::AudioHardware::install(nullptr);
        kr::UserDefaults::installStandard(nullptr);
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const fs::path& path() const { return folder_; }

private:
    fs::path previous_ = fs::current_path();
    fs::path folder_ = kr::bench::benchFolder("start");
    kr::UserDefaults defaults_{folder_ / "defaults.json"};
    kr::QtMainQueue queue_;
    std::unique_ptr<kr::VirtualAudioHardware> hardware_ =
        kr::VirtualAudioHardware::standard(queue_);
    kr::VirtualMidiSystem midi_;
};

// The peak resident size starts again from the current one.
void resetResidentPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_StartTakes20Tracks(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kr::bench::application<QApplication>();
    const ProgramFolder folder;
    const uint16_t port = freePort();
    kr::KorvalinConfig config;
    config.sampleRate = kRate;
    config.tapeLengthSeconds = 120;
    config.diagEnabled = true;
    config.diagPort = port;
    config.oscPort = 0;
    config.save(folder.path());
    const int64_t takeMillis = state.range(0);
    if (takeMillis > 0) {
        kr::bench::TakeSession session(takeMillis);
        const kr::bench::QuietStdout quiet;
        if (!kr::SessionPersistence::save(session.transport, session.slots, folder.path()))
            state.SkipWithError("the session was not saved");
    }

    double lagMs = 0, answerMs = 0, withoutDocument = 0, answered = 0;
    double residentAfter = 0, growth = 0, peakGrowth = 0;
    for (auto _ : state) {
        const kr::bench::QuietStdout quiet;
        resetResidentPeak();
        const double before = residentMB("VmRSS");
        StatePoller poller(port);
        const auto start = Clock::now();
        auto app = std::make_unique<kr::KorvalinApp>();
        // Its showing starts the start-up, as the program's does.
        app->openWindow("korvalin");
        app->bootstrap();
        kr::bench::LagProbe probe;
        probe.runUntil([&] { return !app->audioWork; });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        poller.stop();
        residentAfter = residentMB("VmRSS");
        growth = residentAfter - before;
        peakGrowth = residentMB("VmHWM") - before;
        lagMs = std::max(lagMs, probe.worstMs());
        answerMs = std::max(answerMs, poller.worstMs());
        withoutDocument += poller.withoutDocument();
        answered += poller.answered();
        app.reset();
    }
    state.counters["mainLagMs"] = lagMs;
    state.counters["stateAnswerMs"] = answerMs;
    state.counters["stateAnswers"] = answered;
    state.counters["stateWithoutDoc"] = withoutDocument;
    state.counters["rssMB"] = residentAfter;
    state.counters["rssGrowthMB"] = growth;
    state.counters["peakGrowthMB"] = peakGrowth;
}
BENCHMARK(BM_StartTakes20Tracks)
    ->ArgName("takeMillis")
    ->Arg(0)
    ->Arg(400)
    ->Arg(120'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace
