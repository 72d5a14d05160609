// A receiver in this process against `kr-stream send` in another, on loopback.
// Run alone (integration): the tone and the late-frame count need a machine
// that is not busy with other tests.

#include "KorvalinStream/VXStreamReceiver.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/Eventually.h"
#include "support/StreamPeer.h"
#include "support/TempDir.h"
#include "support/ToneMeasure.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace kr {
namespace {

using namespace std::chrono_literals;
using Status = VXStreamReceiver::Status;
using Clock = std::chrono::steady_clock;

// Starts a sender of a 1000 Hz tone at 44100 Hz. The caller passes the same port and identity
// folder again for the restart, which is what lets the receiver find the station and see the same
// sid.
std::unique_ptr<test::KrStreamProcess> startStation(uint16_t port,
                                                    const std::filesystem::path& identity) {
    return std::make_unique<test::KrStreamProcess>(std::vector<std::string>{
        "send", "--app", "korvalin-mac", "--port", std::to_string(port), "--no-bonjour", "--rate",
        "44100", "--tone", "1000", "--identity", identity.string()});
}

// Runs due main queue work between checks, since a status change arrives through that queue.
// `done` is asked once more after the loop, so a condition met during the last sleep still counts.
bool waitFor(ManualMainQueue& main, const std::function<bool()>& done,
             Clock::duration limit = test::kHangLimit) {
    for (auto deadline = Clock::now() + limit; !done() && Clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) // paces the checks only
        main.runDue();
    return done();
}

TEST(VXStreamReceiverSockets, PlaysAToneLiveAndComesBackWhenTheStationRestarts) {
    ManualMainQueue main;
    MainQueue::install(&main);
    test::TempDir identity;
    const auto port = test::freeLoopbackPort();
    auto station = startStation(port, identity.path());
    ASSERT_TRUE(station->ready()) << station->output();
    // Outlives the receiver: its last status arrives after it is gone.
    std::vector<Status> statuses;
    {
        VXStreamReceiver receiver(NetworkEndpoint::hostPort("127.0.0.1", port), std::nullopt,
                                  std::nullopt,
                                  {.me = {.app = "kerfin", .an = "Kerfin", .dev = "Desk"}});
        receiver.setOnStatusChange([&](const Status& s) { statuses.push_back(s); });
        receiver.start();
        ASSERT_TRUE(waitFor(main, [&] { return receiver.status().kind == Status::Case::live; }));

        // A player pulling 480 frames every 10 ms for 3 s.
        std::vector<float> left(480), right(480), heard;
        int64_t lateAfterFirstSecond = -1;
        const auto begun = Clock::now();
        auto next = begun;
        for (int block = 0; block < 300; ++block) {
            receiver.pull(left.data(), right.data(), 480, 48000, std::nullopt);
            // Late frames are tolerated while the stream settles. The count taken here, after 101
            // pulls or about one second, must not have grown by the end.
            if (block == 100) lateAfterFirstSecond = receiver.stats().stream.lateFrames;
            if (block >= 100) heard.insert(heard.end(), left.begin(), left.end());
            // Sleeping to a fixed timetable keeps delays from adding up: 300 blocks take 3 s even
            // if single pulls run long.
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
        // The pull loop never ran the main queue, so what piled up is run before the status is
        // read.
        main.runDue();
        const auto status = receiver.status();
        EXPECT_EQ(status.kind, Status::Case::live);
        EXPECT_TRUE(status.clockLocked);
        EXPECT_EQ(receiver.stats().stream.lateFrames, lateAfterFirstSecond);
        const auto tone = test::measureTone(heard);
        // 200 blocks of 480 frames are 96000 frames, or 2 s, so between 1996 and 2004 rising
        // crossings pass.
        const double seconds = static_cast<double>(heard.size()) / 48000;
        EXPECT_NEAR(tone.risingCrossings / seconds, 1000, 2);
        EXPECT_GT(tone.rms, 0.2);
        ASSERT_TRUE(receiver.info());
        const auto sid = receiver.info()->sid;
        EXPECT_TRUE(receiver.info()->isThisDevice);
        EXPECT_EQ(receiver.stats().connects, 1);

        station.reset(); // killed: no bye
        EXPECT_TRUE(waitFor(main, [&] { return receiver.status() == Status::lost(); }));
        station = startStation(port, identity.path());
        ASSERT_TRUE(station->ready()) << station->output();
        EXPECT_TRUE(waitFor(main, [&] { return receiver.status().kind == Status::Case::live; }));
        // The new process was given the old identity folder, so the sid is unchanged and no
        // mismatch is counted.
        EXPECT_EQ(receiver.info()->sid, sid);
        EXPECT_EQ(receiver.stats().sidMismatches, 0);
        main.runDue();
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().kind, Status::Case::live);
    }
    // Delivers the idle status left by the receiver's end. The queue must still be installed and
    // `statuses` alive at this point.
    main.runDue();
    EXPECT_EQ(statuses.back(), Status::idle());
    MainQueue::install(nullptr);
}

} // namespace
} // namespace kr
