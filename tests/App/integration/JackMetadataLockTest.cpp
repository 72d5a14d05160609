// libjack's per-user metadata store left locked by a JACK client killed while
// it held the lock: every later open of that user waits forever, also with no
// server running. The program's start-up gives JACK up after the bound, says
// so and goes on to the next backend. All of it runs in a /dev/shm of the
// test's own, where the lock left held reaches no other test or program.
#include "App/AppRig.h"
#include "support/ChildProcess.h"
#include "support/SeededRandom.h"
#include "support/TestPaths.h"
#include "support/ThreadNamespace.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace kr {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr const char* kFallback =
    "Audio: JACK did not answer in time; trying PulseAudio, then ALSA.";
// Printed once the devices are listed, after the backend is chosen.
constexpr const char* kConfigured = "Config: ";
// Loops killed before one leaves the lock held (1 to 50 in twenty runs here).
constexpr int kKills = 300;
// A loop is killed at a random moment within this much of its first open.
constexpr auto kKillWindow = 30ms;
// An open not back by then most likely waits on a held lock; the program's
// start-up beside it tells for sure.
constexpr auto kProbeGuard = 10s;

// This thread in a mount namespace of its own with an empty /dev/shm until the
// object goes; the programs it starts inherit it, and the namespace goes with
// the last of them.
class PrivateSharedMemory {
public:
    PrivateSharedMemory()
        // Private first, so that the new /dev/shm never shows outside.
        : mounted_(mounts_.entered() &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") == 0) {}
    bool mounted() const { return mounted_; }

private:
    test::ThreadNamespace mounts_{CLONE_NEWNS};
    bool mounted_;
};

std::filesystem::path metadataStore() {
    return "/dev/shm/jack_db-" + std::to_string(::getuid());
}

auto printed(const std::string& line) {
    return [line](const std::string& text) { return text.find(line) != std::string::npos; };
}

// A loop of opens killed at a random moment, on a fresh store; then an open
// that is still waiting after the guard, or nothing when it came back.
std::unique_ptr<test::ChildProcess> openAfterAKill(test::SeededRandom& random) {
    std::filesystem::remove_all(metadataStore());
    test::ChildProcess loop({test::jackOpenProgram(), "--loop"});
    loop.readUntil(printed("kr-jack-open: looping"), test::kHangLimit);
    std::this_thread::sleep_for(
        std::chrono::duration<double, std::milli>(random.uniform(0, kKillWindow.count())));
    ::kill(loop.pid(), SIGKILL);
    loop.waitForExit(test::kHangLimit);
    auto probe =
        std::make_unique<test::ChildProcess>(std::vector<std::string>{test::jackOpenProgram()});
    if (probe->waitForExit(kProbeGuard)) return nullptr;
    return probe;
}

TEST(JackMetadataLock, AStartUpOnAStoreLeftLockedFallsBackToTheNextBackendAndSaysWhy) {
    // Qt's threads start before the namespace is entered.
    test::AppRig rig;
    const test::ProgramEnvironment environment(rig);
    const PrivateSharedMemory shm;
    if (!shm.mounted()) GTEST_SKIP() << "no /dev/shm of the test's own: needs CAP_SYS_ADMIN";
    // The backend that answers, as at a user's start-up.
    const test::ScopedEnv backend("KORVALIN_AUDIO_BACKEND", "");
    const uint64_t seed = std::random_device{}();
    test::SeededRandom random(seed);

    for (int kill = 0; kill < kKills; ++kill) {
        const auto waiting = openAfterAKill(random);
        if (!std::filesystem::exists(metadataStore()))
            GTEST_SKIP() << "this libjack keeps no metadata store in /dev/shm";
        if (!waiting) continue;
        test::ChildProcess program({test::korvalinExecutable()});
        const std::string out = program.readUntil(printed(kConfigured), test::kHangLimit);
        ASSERT_THAT(out, HasSubstr(kConfigured)) << "the start-up hung";
        if (out.find(kFallback) == std::string::npos) {
            // The open was only slow, and came back while the program started.
            ASSERT_TRUE(waiting->waitForExit(0s))
                << "JACK's open still waits, yet the program chose a backend without saying "
                   "why:\n"
                << out;
            continue;
        }
        std::printf("The store was left locked after %d kills (seed %llu).\n", kill + 1,
                    static_cast<unsigned long long>(seed));
        // The open left behind does not keep the program from quitting.
        ::kill(program.pid(), SIGTERM);
        EXPECT_EQ(program.waitForExit(test::kHangLimit), 0) << out;
        return;
    }
    FAIL() << "no loop of " << kKills << " killed left the store locked (seed " << seed << ")";
}

} // namespace
} // namespace kr
