#include "State/SessionPersistence.h"
#include "support/KillAtSystemCall.h"
#include "support/LooperRig.h"
#include "support/PrintedBy.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::LooperRig;
using test::printedBy;
using test::TempDir;

constexpr int64_t kSideB = TapeSlots::kSlotCapacity;

// Every stored setting and every tape's samples, whether or not anything
// counts as recorded on it: two loopers with the same image hold the same
// session.
std::string fullImage(LooperRig& looper) {
    std::string text = *SessionPersistence::capture(looper.transport, looper.slots).encode();
    for (int64_t slot = 0; slot < TapeSlots::kSlotCount; ++slot) {
        if (const auto tape = looper.slots.tape(slot)) {
            text += "\nslot " + std::to_string(slot) + ":";
            text.append(reinterpret_cast<const char*>(tape->buffer()),
                        static_cast<size_t>(tape->count()) * sizeof(float));
        }
    }
    return text;
}

// A tape of the slot whose only sound is its very last sample.
void soundAtTheEnd(LooperRig& looper, int64_t slot, float value) {
    looper.record(slot, 0, 0);
    const auto tape = looper.slots.tape(slot);
    tape->setSample(tape->count() - 1, value);
    tape->setWriteEnd(tape->length());
}

// A tape of the slot that was written but holds only zeros.
void writtenZeros(LooperRig& looper, int64_t slot) {
    looper.record(slot, 0, 0);
    const auto tape = looper.slots.tape(slot);
    for (int64_t i = 0; i < tape->count(); i += 1000)
        tape->setSample(i, 0.0f);
    tape->setWriteEnd(tape->length());
}

// Two sessions that differ in every file: each has tapes where the other has
// none, so a mixed folder cannot pass for either. Takes end inside a block of
// the file, and some tapes hold a single sample or none at all.
void sessionA(LooperRig& looper) {
    looper.transport.trackCount = 4;
    looper.transport.headPos = 111;
    looper.record(0, 4000, 0.1f);
    looper.record(2, 3000, 0.2f);
    looper.record(kSideB + 1, 2000, 0.3f);
    soundAtTheEnd(looper, 3, 0.7f);
}

void sessionB(LooperRig& looper) {
    looper.transport.trackCount = 5;
    looper.transport.headPos = 222;
    looper.record(0, 7000, 0.4f);
    looper.record(1, 6000, 0.5f);
    looper.record(kSideB, 5000, 0.6f);
    writtenZeros(looper, kSideB + 3);
}

// Each run takes a few milliseconds.
constexpr int kRuns = 200;

// A child saves the two sessions in turn, over and over, into one folder and
// is killed at a random moment; whatever the moment, the folder restores
// exactly one of the two.
TEST(SessionSaveCrash, AKillAtAnyMomentLeavesTheOldSessionOrTheNewOne) {
    TempDir dir;
    LooperRig a;
    sessionA(a);
    LooperRig b;
    sessionB(b);
    const std::map<std::string, char> known = {{fullImage(a), 'A'}, {fullImage(b), 'B'}};

    // The quickest of a few saves sets the range of the kill moments.
    auto saveTime = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        printedBy([&] { ASSERT_TRUE(SessionPersistence::save(a.transport, a.slots, dir.path())); });
        saveTime = std::min(saveTime, std::chrono::steady_clock::now() - begin);
    }
    const auto range = std::chrono::duration_cast<std::chrono::microseconds>(3 * saveTime);

    std::mt19937 random(20261214);
    std::map<char, int> outcomes;
    for (int run = 0; run < kRuns; ++run) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, STDOUT_FILENO);
            for (bool first = true;; first = !first) {
                LooperRig& next = first ? b : a;
                SessionPersistence::save(next.transport, next.slots, dir.path());
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int64_t>(0, range.count())(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        LooperRig restored;
        printedBy([&] {
            EXPECT_TRUE(SessionPersistence::restore(restored.transport, restored.slots, dir.path())
                            .complete())
                << "run " << run;
        });
        const auto found = known.find(fullImage(restored));
        ASSERT_NE(found, known.end()) << "run " << run << " restored a mixed session";
        ++outcomes[found->second];
    }
    RecordProperty("restoredA", outcomes['A']);
    RecordProperty("restoredB", outcomes['B']);
}

// The quit after a restore: of seven tracks, one is unchanged, one played
// into, one cleared, one new and silent, one rewritten with zeros only, one
// whose only sound is now its last sample and one new with a take that ends
// inside a block; side B of track 1 is unchanged. The save keeps or links the
// unchanged files and writes only the others.
struct QuitAfterRestore {
    QuitAfterRestore() {
        LooperRig old;
        old.transport.trackCount = 6;
        old.transport.headPos = 111;
        old.record(0, 4000, 0.1f);
        old.record(1, 3000, 0.2f);
        old.record(2, 2000, 0.3f);
        old.record(kSideB, 1000, 0.4f);
        soundAtTheEnd(old, 4, 0.8f);
        old.record(5, 1500, 0.9f);
        printedBy([&] {
            EXPECT_TRUE(SessionPersistence::save(old.transport, old.slots, dir.path()));
            EXPECT_TRUE(
                SessionPersistence::restore(looper.transport, looper.slots, dir.path()).complete());
        });
        oldImage = fullImage(looper);
        looper.transport.headPos = 222;
        looper.record(1, 5000, 0.5f);
        looper.slots.tape(2)->clear();
        looper.record(3, 0, 0);
        writtenZeros(looper, 4);
        looper.slots.tape(5)->clear();
        soundAtTheEnd(looper, 5, -0.25f);
        looper.record(6, 777, 1.5f);
        looper.transport.trackCount = 7;
        newImage = fullImage(looper);
    }

    // What the folder restores, as its image; "" when it does not restore whole.
    std::string restored() const {
        LooperRig into;
        bool complete = false;
        printedBy([&] {
            complete =
                SessionPersistence::restore(into.transport, into.slots, dir.path()).complete();
        });
        return complete ? fullImage(into) : "";
    }

    TempDir dir;
    LooperRig looper;
    std::string oldImage;
    std::string newImage;
};

void saveOf(QuitAfterRestore& quit) {
    SessionPersistence::save(quit.looper.transport, quit.looper.slots, quit.dir.path());
}

// The sweep of kill points in slices that run side by side (scripts/test runs
// test_State as that many shards): slice s kills the save as it enters its
// change s+1, s+1+kSweepSlices, ... to the file system. Each slice spans the
// whole save, and the save makes more changes than there are slices before it
// commits, so every slice meets both outcomes.
constexpr int64_t kSweepSlices = 8;

class SessionSaveCrashSweep : public testing::TestWithParam<int64_t> {};

// The folder always restores exactly the old session or the new one, and the
// first kill point past the save's end, where it runs whole, gives the new one.
TEST_P(SessionSaveCrashSweep,
       AQuitSaveOfChangedUnchangedAndClearedTracksKilledAnywhereLeavesOneSession) {
    std::map<std::string, int> outcomes;
    for (int64_t killAt = GetParam() + 1;; killAt += kSweepSlices) {
        QuitAfterRestore quit;
        ASSERT_NE(quit.oldImage, quit.newImage);
        const auto run = test::runKilledAtSystemCall([&] { saveOf(quit); }, killAt);
        const std::string image = quit.restored();
        if (!run.killed) {
            EXPECT_EQ(image, quit.newImage) << "ran whole with the kill at " << killAt;
            RecordProperty("systemCalls", static_cast<int>(run.systemCalls));
            break;
        }
        ASSERT_TRUE(image == quit.oldImage || image == quit.newImage)
            << "killed at system call " << killAt;
        ++outcomes[image == quit.oldImage ? "old" : "new"];
    }
    EXPECT_GT(outcomes["old"], 0);
    EXPECT_GT(outcomes["new"], 0);
}

INSTANTIATE_TEST_SUITE_P(Slice, SessionSaveCrashSweep, testing::Range(int64_t{0}, kSweepSlices));

// The same save killed at random moments.
TEST(SessionSaveCrash,
     AQuitSaveOfChangedUnchangedAndClearedTracksKilledAnywhereAtRandomLeavesOneSession) {
    std::mt19937 random(20261214);
    for (int run = 0; run < 50; ++run) {
        QuitAfterRestore quit;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, STDOUT_FILENO);
            saveOf(quit);
            ::_exit(0);
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string image = quit.restored();
        ASSERT_TRUE(image == quit.oldImage || image == quit.newImage) << "run " << run;
    }
}

} // namespace
} // namespace kr
