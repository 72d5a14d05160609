/*
 * Takes the JACK server away from a running engine and checks that the same engine can be brought
 * back on a new one, and that an idle engine opens no further clients. The fixture starts its own
 * server, connects the hardware to it, installs that and then builds the engine. News of a lost or
 * returned server passes through a main queue that the tests must run themselves, so waiting for
 * it means running that queue. The loss test repeats kill, detection, restart and retargeting for
 * many rounds, under a watchdog that aborts the process if a round hangs.
 */
#include "Audio/AudioEngine.h"
#include "Platform/Audio/JackAudioHardware.h"
#include "Platform/Audio/JackClients.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/BusWriter.h"
#include "support/Eventually.h"
#include "support/JackDummyServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kr {
namespace {

using namespace std::chrono_literals;

// The rounds of each loss test; KORVALIN_JACK_LOSS_ROUNDS sets another count
// (CI runs fewer, a release check the full hundred).
int lossRounds() {
    const char* set = std::getenv("KORVALIN_JACK_LOSS_ROUNDS");
    // Text that is not a number reads as 0 and is raised to 1, so a set variable gives at least
    // one round.
    return set ? std::max(1, std::atoi(set)) : 100;
}

// Ends the process when a round takes longer than its limit: a hang cannot
// be failed from the thread that hangs.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              while (!done_) {
                  // Before the first `arm` the deadline is still the clock's epoch and would count
                  // as passed, hence the flag.
                  if (armed_ && std::chrono::steady_clock::now() > deadline_) {
                      std::fprintf(stderr, "watchdog: round %d hung\n", round_);
                      std::abort();
                  }
                  // Gives up the mutex while it waits, which lets `arm` and the destructor in. An
                  // overrun is noticed about 100 ms late at worst.
                  wake_.wait_for(lock, 100ms); // paces the checks only
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        // The thread uses the other members, so it must have ended before they are destroyed.
        thread_.join();
    }
    // Each call replaces the deadline and nothing disarms it: the last round's limit also covers
    // what follows, until the watchdog is destroyed.
    void arm(int round) {
        std::lock_guard lock(mutex_);
        armed_ = true;
        round_ = round;
        deadline_ = std::chrono::steady_clock::now() + test::kHangLimit;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool armed_ = false;
    int round_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    // Declared last, because members are initialised in order and the thread reads the others as
    // soon as it starts.
    std::thread thread_;
};

class EngineOnJackServer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << "jackd did not start";
        auto connected = JackAudioHardware::connect(
            queue, {.serverName = server.name(), .serverPoll = std::chrono::milliseconds(10)});
        ASSERT_TRUE(connected) << "status " << connected.error();
        hardware = std::move(*connected);
        AudioHardware::install(hardware.get());
        AudioEngineConfig config;
        config.bufferSize = 256;
        config.tapeLengthSeconds = 2;
        engine =
            std::make_shared<AudioEngine>(config, std::nullopt, std::nullopt,
                                          AudioEngine::Environment{busName.c_str(), &routingBus});
    }
    void TearDown() override {
        // The engine goes first, while its hardware is still installed.
        engine.reset();
        AudioHardware::install(nullptr);
    }

    int64_t head() {
        std::lock_guard lock(*engine->transport());
        return engine->transport()->headPos;
    }
    // Accepts movement in either direction, so a head that was set back also counts.
    bool headMoves() {
        const int64_t from = head();
        return test::eventually([&] { return head() != from; });
    }
    // For conditions that depend on work posted to `queue`; `headMoves` does without it.
    bool eventuallyOnMain(const std::function<bool()>& condition) {
        return test::eventuallyOnMain(queue, condition);
    }

    // Declared first and so destroyed last, after the hardware and the engine that are its
    // clients.
    test::JackDummyServer server;
    ManualMainQueue queue;
    std::unique_ptr<JackAudioHardware> hardware;
    test::SharedMemoryName busName;
    KorvalinRoutingBus routingBus;
    std::shared_ptr<AudioEngine> engine;
};

class EngineServerLoss : public EngineOnJackServer,
                         public testing::WithParamInterface<test::ServerLoss> {};

// Each round: the server goes while the engine records, the engine sees it,
// a new server starts, and the hot swap's steps bring the head back.
TEST_P(EngineServerLoss, SurvivesTheServerGoingAwayWhileRecording) {
    {
        std::lock_guard lock(*engine->transport());
        engine->transport()->isPlaying = engine->transport()->isRecording = true;
    }
    engine->start();
    ASSERT_TRUE(engine->isRunning());
    ASSERT_TRUE(headMoves());

    Watchdog watchdog;
    auto worstLoss = std::chrono::steady_clock::duration::zero();
    const int rounds = lossRounds();
    // The server goes at a different moment of the cycle and of the engine's
    // own work each round.
    std::mt19937 random(GetParam().signal);
    std::uniform_int_distribution<int> pauseMicros(0, 20000);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // One limit for the whole round, from the pause to the moving head.
        watchdog.arm(round);
        std::this_thread::sleep_for(std::chrono::microseconds(pauseMicros(random)));
        server.kill(GetParam().signal);
        const auto killed = std::chrono::steady_clock::now();
        // The engine must have noticed the loss before a new server starts; otherwise the round
        // would not show that it was noticed at all.
        ASSERT_TRUE(eventuallyOnMain([&] { return !engine->isRunning(); }));
        worstLoss = std::max(worstLoss, std::chrono::steady_clock::now() - killed);

        ASSERT_TRUE(server.start());
        // Retargeting has to wait until the hardware shows an output device again.
        ASSERT_TRUE(eventuallyOnMain(
            [&] { return hardware->defaultDevice(AudioScope::output).has_value(); }));
        // The same engine is used in every round, with the empty device choices it was built with.
        // Its transport flags are not set again, so playing must have outlasted the loss for the
        // head to move.
        engine->retargetDevices(std::nullopt, std::nullopt);
        engine->start();
        ASSERT_TRUE(engine->isRunning());
        ASSERT_TRUE(headMoves());
    }
    const auto worstMs = std::chrono::duration<double, std::milli>(worstLoss).count();
    RecordProperty("rounds", rounds);
    RecordProperty("worstLossMs", std::to_string(worstMs));
    std::printf("%d rounds; the loss was seen at worst %.1f ms after the server had gone\n", rounds,
                worstMs);
}

// Runs the loss test once for each kind of loss; the parameter supplies the signal that `kill`
// sends.
INSTANTIATE_TEST_SUITE_P(Signals, EngineServerLoss, test::kServerLosses, test::serverLossName);

// Hears every client that registers on the server after it.
class ClientWatch {
public:
    explicit ClientWatch(const std::string& server) : client_(openJackClient("kr-watch", server)) {
        if (!client_) return;
        // JACK wants callbacks set before the client is activated. The callback arrives on a
        // thread of JACK's own, so the list is guarded by a mutex.
        jack_set_client_registration_callback(
            client_,
            [](const char* name, int registered, void* context) {
                auto& self = *static_cast<ClientWatch*>(context);
                std::lock_guard lock(self.mutex_);
                // Departures are reported through the same callback and are ignored.
                if (registered) self.registered_.emplace_back(name);
            },
            this);
        jack_activate(client_);
    }
    ~ClientWatch() {
        // Closing comes before the members are destroyed, so no callback can reach a dead mutex or
        // list.
        if (client_) closeJackClient(client_);
    }
    explicit operator bool() const { return client_ != nullptr; }
    std::vector<std::string> registered() {
        std::lock_guard lock(mutex_);
        return registered_;
    }

private:
    jack_client_t* client_;
    std::mutex mutex_;
    std::vector<std::string> registered_;
};

TEST_F(EngineOnJackServer, AnIdleEngineOpensNoFurtherClients) {
    engine->start();
    ASSERT_TRUE(engine->isRunning());
    // Opened once the engine runs, so the clients that the start itself needed are not in the
    // list.
    ClientWatch watch(server.name());
    ASSERT_TRUE(watch);
    // A wait for something that must not happen: load can only shorten what
    // it covers, never fail an engine that rightly stays put.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        // Lets posted work take effect, as a reopening triggered from the main queue would
        // otherwise go unseen.
        queue.runDue();
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(watch.registered(), std::vector<std::string>{});
    EXPECT_TRUE(engine->isRunning());
}

} // namespace
} // namespace kr
