/*
 * Runs the bus host against a BusWriter that maps the same shared memory object by name. Opening
 * comes first: creating, reattaching, wiping and failing. Then mixing is checked with a numbered
 * ramp, so that each output value tells which frame it came from. The last test puts the writer in
 * a forked process and lets both sides run at once.
 */
#include "HalcyxBusC/halcyx_bus_host.h"
#include "support/BusWriter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kr {
namespace {

using test::BusWriter;
using test::SharedMemoryName;

struct HostCloser {
    void operator()(halcyx_bus_host* host) const { halcyx_bus_host_close(host); }
};
using Host = std::unique_ptr<halcyx_bus_host, HostCloser>;

class HalcyxBusHost : public ::testing::Test {
protected:
    // Opening the same name again finds the existing block and reattaches to it, which several
    // tests use to get a host that starts at the writer's present count.
    Host open() { return Host(halcyx_bus_host_open_named(name.c_str())); }

    // Opens the host and returns what it printed.
    std::string openCapturing(Host& host) {
        testing::internal::CaptureStderr();
        host = open();
        return testing::internal::GetCapturedStderr();
    }

    SharedMemoryName name;
};

TEST_F(HalcyxBusHost, CreatesAFreshBlockAndReattachesWithoutClearing) {
    Host host;
    EXPECT_EQ(openCapturing(host), "halcyx-bus: created (262536 bytes, 8 slots)\n");
    ASSERT_TRUE(host);

    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    close(fd);
    EXPECT_EQ(info.st_size, HALCYX_BUS_BYTES);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    BusWriter writer(name.c_str());
    EXPECT_EQ(writer.headerWord(0), 0x48435958u);
    EXPECT_EQ(writer.headerWord(1), 48000u);
    writer.setActive(3, true);
    writer.setName(3, "synth");
    writer.writeRamp(3, 10);

    // Closing the host leaves the block in place, so the writer's mapping stays valid and the next
    // host finds the count, name and active flag as they were.
    host.reset();
    EXPECT_EQ(openCapturing(host), "halcyx-bus: reattached (8 slots)\n");
    ASSERT_TRUE(host);
    EXPECT_EQ(writer.count(3), 10u);
    std::array<HalcyxBusSlotInfo, 8> slots{};
    ASSERT_EQ(halcyx_bus_host_get_slots(host.get(), slots.data(), 8), 1);
    EXPECT_STREQ(slots[0].name, "synth");
}

TEST_F(HalcyxBusHost, WipesAForeignBlockEvenWhileAWriterHasItMapped) {
    BusWriter writer(name.c_str());
    // Neither header word matches what the host expects, so the block counts as foreign although
    // its size may be right.
    std::memset(writer.bytes(), 0xAB, HALCYX_BUS_BYTES);
    writer.setCount(5, 12345);

    Host host;
    EXPECT_EQ(openCapturing(host), "halcyx-bus: created (262536 bytes, 8 slots)\n");
    ASSERT_TRUE(host);
    EXPECT_EQ(writer.headerWord(0), 0x48435958u);
    EXPECT_EQ(writer.headerWord(1), 48000u);
    // Read through the mapping the writer made before the host opened, so the block must have been
    // cleared in place and not replaced by a new object.
    std::vector<std::byte> slots(writer.bytes() + HALCYX_BUS_HEADER_BYTES,
                                 writer.bytes() + HALCYX_BUS_BYTES);
    EXPECT_EQ(std::count(slots.begin(), slots.end(), std::byte{0}), std::ssize(slots));
}

TEST_F(HalcyxBusHost, ReportsAnObjectThatCannotBeOpened) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(halcyx_bus_host_open_named("/no/such/folder"), nullptr);
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("halcyx-bus: shm_open: "));
}

TEST(HalcyxBusHostWithoutBus, IgnoresANullHost) {
    float left[4] = {1, 1, 1, 1};
    float right[4] = {1, 1, 1, 1};
    halcyx_bus_host_mix(nullptr, left, right, 4);
    // Both buffers still hold their ones, so a null host adds nothing and does not clear them
    // either.
    EXPECT_EQ(left[0] + right[3], 2.0f);
    HalcyxBusSlotInfo info{};
    EXPECT_EQ(halcyx_bus_host_get_slots(nullptr, &info, 1), 0);
    halcyx_bus_host_close(nullptr);
}

// Mixes one render buffer, prefilled with a marker so that the test sees where
// the host adds and where it leaves the buffer alone, and checks that it holds
// frames first .. first + count - 1 of the writer's ramp at its start.
testing::AssertionResult mixes(halcyx_bus_host* host, int32_t frames, uint64_t first,
                               size_t count) {
    constexpr float kMarker = 0.5f;
    // Longer than any frame count passed in, so a write past the end of the requested buffer would
    // disturb a marker. The ramp is added on the left and its negative on the right, which also
    // catches swapped channels.
    std::vector<float> left(512, kMarker), right(512, kMarker);
    halcyx_bus_host_mix(host, left.data(), right.data(), frames);
    for (size_t k = 0; k < left.size(); ++k) {
        const float added = k < count ? BusWriter::leftOf(first + k) : 0.0f;
        if (left[k] != kMarker + added || right[k] != kMarker - added)
            return testing::AssertionFailure() << "frame " << k << " holds " << left[k] << ", "
                                               << right[k] << "; expected " << added;
    }
    return testing::AssertionSuccess();
}

TEST_F(HalcyxBusHost, MixesOnlyFramesWrittenAfterItOpened) {
    BusWriter writer(name.c_str());
    Host host = open(); // initialises the block
    writer.setActive(0, true);
    writer.writeRamp(0, 10000);
    // The new host is opened before the assignment closes the old one. It starts at count 10000,
    // so the frames already in the ring are never mixed.
    host = open();
    EXPECT_TRUE(mixes(host.get(), 256, 0, 0));

    writer.writeRamp(0, 100);
    EXPECT_TRUE(mixes(host.get(), 256, 10000, 100));
}

TEST_F(HalcyxBusHost, TakesEveryPendingFrameAndMixesTheOldestThatFit) {
    struct Case {
        const char* what;
        uint64_t pending;
        int32_t frames;
        uint64_t firstMixed; // counted from the first pending frame
        size_t mixed;
    };
    // A slot holds 4096 frames. With 5000 pending the first 904 have been overwritten, so mixing
    // begins at frame 904 of the pending ones.
    const Case cases[] = {
        {"a writer 1000 ahead of a 256-frame buffer", 1000, 256, 0, 256},
        {"100 pending in a 256-frame buffer", 100, 256, 0, 100},
        {"a full slot", 4096, 256, 0, 256},
        {"more than the slot holds", 5000, 256, 5000 - 4096, 256},
        {"a zero-frame buffer", 300, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedMemoryName caseName;
        BusWriter writer(caseName.c_str());
        Host host(halcyx_bus_host_open_named(caseName.c_str())); // initialises the block
        writer.setActive(6, true);
        // Seven frames written before the host reopens shift all positions, hence the 7 in the
        // expected frame numbers below.
        writer.writeRamp(6, 7); // the ring's start is no special place
        host.reset(halcyx_bus_host_open_named(caseName.c_str()));
        writer.writeRamp(6, c.pending);
        EXPECT_TRUE(mixes(host.get(), c.frames, 7 + c.firstMixed, c.mixed));
        // Frames that did not fit are discarded, not kept for the next buffer: of 1000 pending,
        // 256 are mixed and 744 dropped. The zero-frame call also takes its 300.
        EXPECT_TRUE(mixes(host.get(), 256, 0, 0)) << "everything pending was taken";
        writer.writeRamp(6, 10);
        EXPECT_TRUE(mixes(host.get(), 256, 7 + c.pending, 10));
    }
}

TEST_F(HalcyxBusHost, ARestartedWriterAddsNothingUntilItPassesWhatWasTaken) {
    BusWriter writer(name.c_str());
    Host host = open();
    writer.setActive(2, true);
    writer.writeRamp(2, 1000);
    // Only 256 frames are heard, but all 1000 count as taken; that is the mark the restarted
    // writer has to pass.
    EXPECT_TRUE(mixes(host.get(), 256, 0, 256));

    // Counting starts again at 0, and 500 is still below the 1000 taken, so nothing is pending.
    writer.setCount(2, 0);
    writer.writeRamp(2, 500);
    EXPECT_TRUE(mixes(host.get(), 256, 0, 0));

    writer.writeRamp(2, 600); // count 1100, 100 beyond what was taken
    EXPECT_TRUE(mixes(host.get(), 256, 1000, 100));
}

TEST_F(HalcyxBusHost, SumsTheActiveSlotsOnly) {
    BusWriter writer(name.c_str());
    Host host = open();
    for (int slot : {1, 4, 7}) {
        writer.setActive(slot, true);
        writer.writeRamp(slot, 64);
    }
    // Switched off after writing, so slot 4 has 64 frames pending that must stay out of the sum.
    // Slots 1 and 7 carry the same ramp, hence the factor 2.
    writer.setActive(4, false);

    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    halcyx_bus_host_mix(host.get(), left.data(), right.data(), 64);
    for (size_t k = 0; k < 64; ++k) {
        ASSERT_EQ(left[k], 2 * BusWriter::leftOf(k));
        ASSERT_EQ(right[k], -2 * BusWriter::leftOf(k));
    }
}

TEST_F(HalcyxBusHost, ListsTheActiveSlotsInSlotOrder) {
    BusWriter writer(name.c_str());
    Host host = open();
    const std::string longName(32, 'x');
    for (int slot : {0, 2, 3, 5, 6}) {
        writer.setActive(slot, true);
        writer.setName(slot, "slot " + std::to_string(slot));
    }
    writer.setName(3, longName);

    // Entries are packed without gaps: slots 0, 2, 3, 5 and 6 land at indexes 0 to 4, so index 2
    // is slot 3. Its 32-character name is cut to 31, which leaves room for the terminator.
    std::array<HalcyxBusSlotInfo, 8> slots{};
    ASSERT_EQ(halcyx_bus_host_get_slots(host.get(), slots.data(), 8), 5);
    EXPECT_EQ(slots[0].active, 1);
    EXPECT_STREQ(slots[0].name, "slot 0");
    EXPECT_STREQ(slots[2].name, longName.substr(0, 31).c_str());
    EXPECT_STREQ(slots[4].name, "slot 6");

    slots = {};
    ASSERT_EQ(halcyx_bus_host_get_slots(host.get(), slots.data(), 2), 2);
    EXPECT_STREQ(slots[1].name, "slot 2");
    EXPECT_EQ(slots[2].active, 0) << "nothing written beyond max";
    EXPECT_EQ(halcyx_bus_host_get_slots(host.get(), slots.data(), 0), 0);
    EXPECT_EQ(halcyx_bus_host_get_slots(host.get(), nullptr, 8), 0);
}

// Shared with a forked writer: how far the host has certainly consumed, so
// that the writer never overwrites frames the host may still take.
struct Handshake {
    std::atomic<uint64_t> hostConsumed{0};
};

void runWriter(BusWriter& writer, Handshake& handshake, uint64_t total) {
    // The check comes before a block of at most 97 frames, so the writer gets no further than 2048
    // + 97 = 2145 ahead, well inside the slot's 4096.
    constexpr uint64_t kMaxAhead = 2048;
    for (uint64_t written = 0; written < total;) {
        if (written - handshake.hostConsumed.load(std::memory_order_acquire) > kMaxAhead) {
            sched_yield();
            continue;
        }
        // Block sizes vary from 1 to 97, so the writer's blocks and the host's 256-frame buffers
        // keep meeting at different places.
        const uint64_t block = std::min<uint64_t>(1 + written % 97, total - written);
        writer.writeRamp(1, block);
        written += block;
    }
}

TEST_F(HalcyxBusHost, MixesAWriterProcessWithoutStaleOrTornFrames) {
    constexpr uint64_t kTotal = 200000;
    BusWriter writer(name.c_str());
    Host host = open();
    ASSERT_TRUE(host);
    writer.setActive(1, true);

    // Mapped as shared before the fork; ordinary memory would be copied, and the child would never
    // see hostConsumed move.
    void* shared =
        mmap(nullptr, sizeof(Handshake), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* handshake = new (shared) Handshake;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        runWriter(writer, *handshake, kTotal);
        // Leaves without returning into the test, whose cleanup belongs to the parent.
        _exit(0);
    }

    // Mix like the render until the writer has exited and nothing is pending.
    uint64_t nextUnseen = 0; // the lowest frame a later buffer may start at
    uint64_t buffersWithAudio = 0;
    bool writerExited = false;
    int status = 0;
    for (;;) {
        // Read before the mix, which takes at least this many frames. A count read afterwards
        // could include frames the host has not taken yet, and the writer might then overwrite
        // them too early.
        const uint64_t published = writer.count(1);
        std::array<float, 256> left{}, right{};
        halcyx_bus_host_mix(host.get(), left.data(), right.data(), 256);
        handshake->hostConsumed.store(published, std::memory_order_release);
        // The ramp carries n + 1 for frame n, so a zero at the start means that nothing was mixed.
        // The loop ends only on an empty mix made after the exit was noticed, since the writer may
        // publish its last frames just before exiting.
        if (left[0] == 0.0f) {
            if (writerExited) break;
            writerExited = waitpid(child, &status, WNOHANG) == child;
            continue;
        }
        ++buffersWithAudio;
        const uint64_t first = static_cast<uint64_t>(left[0]) - 1;
        // Gaps are allowed, as pending frames beyond 256 are dropped, but a buffer must not start
        // at a frame already passed.
        bool ok = first >= nextUnseen;
        size_t k = 0;
        for (; k < left.size() && left[k] != 0.0f; ++k)
            ok = ok && left[k] == BusWriter::leftOf(first + k) && right[k] == -left[k];
        for (size_t rest = k; rest < left.size(); ++rest)
            ok = ok && left[rest] == 0.0f;
        // The assertion below returns at once, so the child is ended and reaped first; it would
        // otherwise wait forever for a host that no longer consumes.
        if (!ok && !writerExited) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(ok) << "buffer starting at frame " << first << " after " << nextUnseen;
        nextUnseen = first + k;
    }
    munmap(shared, sizeof(Handshake));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(writer.count(1), kTotal);
    // Without this the test could pass with no audio mixed and no frame compared.
    EXPECT_GT(buffersWithAudio, 0u);
}

} // namespace
} // namespace kr
