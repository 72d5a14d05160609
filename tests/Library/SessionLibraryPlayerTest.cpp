#include "Library/SessionLibraryPlayer.h"

#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/AudioFileFixtures.h"
#include "support/Eventually.h"
#include "support/FakeAudioPlayback.h"
#include "support/TempDir.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace kr {
namespace {

using test::FakeAudio;
using test::FakeRecord;

SessionSnapshot snapshotWithBins(size_t bins) {
    SessionSnapshot snapshot;
    snapshot.id = UUID::random();
    snapshot.waveform.assign(bins, 0.5f);
    return snapshot;
}

// The player over a manual main queue and clock, with openings that wait
// until the test runs them.
class SessionLibraryPlayerTest : public testing::Test {
protected:
    SessionLibraryPlayerTest() { MainQueue::install(&queue); }
    ~SessionLibraryPlayerTest() override {
        player.reset();
        MainQueue::install(nullptr);
    }

    // Runs the openings under way and what they post back.
    void finishOpening() {
        auto work = std::move(openings);
        openings.clear();
        for (auto& open : work)
            open();
        queue.runDue();
    }
    std::shared_ptr<FakeRecord> lastRecord() const { return records.back(); }
    void tick(double seconds) {
        now += seconds;
        player->tickGlow();
    }
    std::vector<int> lit() const {
        std::vector<int> cells;
        const auto& light = player->light().get();
        for (size_t i = 0; i < light.size(); ++i)
            if (light[i] == 1.0) cells.push_back(int(i));
        return cells;
    }

    ManualMainQueue queue;
    double now = 100;
    std::vector<std::function<void()>> openings;
    std::vector<std::shared_ptr<FakeRecord>> records;
    std::vector<std::filesystem::path> opened;
    bool missing = false;
    const std::filesystem::path directory = "/snapshots";
    std::unique_ptr<SessionLibraryPlayer> player =
        std::make_unique<SessionLibraryPlayer>(SessionLibraryPlayer::Environment{
            .open =
                [this](const std::filesystem::path& path, double, const std::function<bool()>&,
                       const SessionLibraryPlayer::Environment::Ready& ready) {
                    opened.push_back(path);
                    if (missing) return ready(nullptr);
                    records.push_back(std::make_shared<FakeRecord>());
                    ready(std::make_unique<FakeAudio>(records.back()));
                },
            .background =
                [this](std::function<void()> work) { openings.push_back(std::move(work)); },
            .uptime = [this] { return now; },
            .queue = &queue,
        });
};

TEST_F(SessionLibraryPlayerTest, LoadSetsTheRowAndItsCellsAtOnce) {
    const std::pair<size_t, size_t> cells[] = {{0, 0},     {159, 159}, {160, 80},
                                               {239, 120}, {240, 80},  {1000, 84}};
    for (auto [bins, expected] : cells) {
        const SessionSnapshot snapshot = snapshotWithBins(bins);
        player->load(snapshot, directory, 0, true);
        EXPECT_EQ(player->id().get(), snapshot.id);
        EXPECT_EQ(player->light().get(), std::vector<double>(expected, 0.0)) << bins;
        EXPECT_TRUE(player->isGlowing());
        EXPECT_FALSE(player->playing().get());
    }
    const SessionSnapshot last = snapshotWithBins(4);
    player->load(last, directory, 0, true);
    finishOpening();
    EXPECT_EQ(opened.back(), directory / last.id.uppercaseText() / "preview.wav");
    // Only the last load's opening is applied.
    ASSERT_TRUE(player->audio());
    EXPECT_EQ(lastRecord()->plays, 1);
    EXPECT_TRUE(player->playing().get());
    for (size_t i = 0; i + 1 < records.size(); ++i)
        EXPECT_EQ(records[i]->plays, 0) << i;
}

TEST_F(SessionLibraryPlayerTest, TheNewestRequestWinsAndTheOnesItReplacesNeverOpen) {
    const SessionSnapshot snapshot = snapshotWithBins(160);
    player->toggle(snapshot, directory);
    player->toggle(snapshot, directory); // no player yet: loads again
    // Twenty seeks over a row still opening, the last at 0.75.
    const SessionSnapshot dragged = snapshotWithBins(160);
    for (int seek = 1; seek <= 20; ++seek)
        player->seek(dragged, directory, 0.75 * seek / 20);
    ASSERT_EQ(openings.size(), 22u);
    finishOpening();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(opened, std::vector{directory / dragged.id.uppercaseText() / "preview.wav"});
    EXPECT_EQ(player->id().get(), dragged.id);
    EXPECT_DOUBLE_EQ(records[0]->time, 0.75 * records[0]->duration);
    EXPECT_FALSE(player->playing().get());

    // A stop while opening: nothing opened, nothing applied.
    player->toggle(snapshotWithBins(160), directory);
    player->stop();
    finishOpening();
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(player->id().get(), std::nullopt);
    EXPECT_EQ(player->audio(), nullptr);
    EXPECT_FALSE(player->playing().get());
    EXPECT_FALSE(player->isGlowing());
    EXPECT_TRUE(records[0]->stopped);
}

// Openings on a thread of their own that hand over their player at once and
// then decode block by block; the test holds one at a block until it lets it go.
struct BlockOpenings {
    static constexpr int kBlocks = 1000;
    std::atomic<int> heldAt{-1};  // the block the opening waits at
    std::atomic<int> reached{-1}; // the last block it began
    std::atomic<bool> letGo{false};
    std::atomic<int> endedAfter{-1}; // blocks begun when it ended
    std::atomic<bool> wasAbandoned{false};

    SessionLibraryPlayer::Environment environment(ManualMainQueue& queue) {
        return {
            .open =
                [this](const std::filesystem::path&, double, const std::function<bool()>& abandoned,
                       const SessionLibraryPlayer::Environment::Ready& ready) {
                    ready(std::make_unique<FakeAudio>(std::make_shared<FakeRecord>()));
                    int block = 0;
                    for (; block < kBlocks && !abandoned(); ++block) {
                        reached = block;
                        if (block == heldAt) test::eventually([this] { return letGo.load(); });
                    }
                    wasAbandoned = abandoned();
                    endedAfter = block;
                },
            .background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); },
            .uptime = [] { return 0.0; },
            .queue = &queue};
    }
};

// A player over block openings, its preview started and held at block 3.
class SessionLibraryPlayerOpeningTest : public testing::Test {
protected:
    SessionLibraryPlayerOpeningTest() { MainQueue::install(&queue); }
    ~SessionLibraryPlayerOpeningTest() override { MainQueue::install(nullptr); }
    std::unique_ptr<SessionLibraryPlayer> heldAtThirdBlock() {
        openings.heldAt = 3;
        auto player = std::make_unique<SessionLibraryPlayer>(openings.environment(queue));
        player->toggle(snapshotWithBins(160), "/snapshots");
        EXPECT_TRUE(test::eventually([&] { return openings.reached == 3; }));
        return player;
    }

    ManualMainQueue queue;
    BlockOpenings openings;
};

TEST_F(SessionLibraryPlayerOpeningTest, AnOpeningUnderWayIsAbandonedAtItsNextBlock) {
    auto player = heldAtThirdBlock();
    player->stop();
    openings.letGo = true;
    ASSERT_TRUE(test::eventually([&] { return openings.endedAfter >= 0; }));
    EXPECT_EQ(openings.endedAfter, 4);
    EXPECT_TRUE(openings.wasAbandoned);
    queue.runDue();
    EXPECT_EQ(player->audio(), nullptr);
}

TEST_F(SessionLibraryPlayerOpeningTest, ThePreviewPlaysWhileItsFileStillDecodes) {
    auto player = heldAtThirdBlock();
    EXPECT_TRUE(test::eventuallyOnMain(queue, [&] { return player->playing().get(); }));
    EXPECT_EQ(openings.endedAfter, -1);
    openings.letGo = true;
    ASSERT_TRUE(test::eventually([&] { return openings.endedAfter >= 0; }));
    EXPECT_EQ(openings.endedAfter, BlockOpenings::kBlocks);
    EXPECT_FALSE(openings.wasAbandoned);
    EXPECT_TRUE(player->playing().get());
}

TEST_F(SessionLibraryPlayerOpeningTest, ReleasingThePlayerWaitsForNoOpening) {
    openings.heldAt = 0;
    auto environment = openings.environment(queue);
    // The player's own queue for openings.
    environment.background = nullptr;
    auto player = std::make_unique<SessionLibraryPlayer>(environment);
    player->toggle(snapshotWithBins(160), "/snapshots");
    ASSERT_TRUE(test::eventually([&] { return openings.reached == 0; }));
    // Returns while the opening is held: it would hang here if it waited.
    player.reset();
    openings.letGo = true;
    ASSERT_TRUE(test::eventually([&] { return openings.endedAfter >= 0; }));
    EXPECT_TRUE(openings.wasAbandoned);
    // The player it handed over finds no one.
    queue.runDue();
}

TEST_F(SessionLibraryPlayerTest, SeekLightsTheCellOrLoadsPaused) {
    const SessionSnapshot row = snapshotWithBins(160); // 80 cells
    player->load(row, directory, 0, false);
    finishOpening();
    int notified = 0;
    const Subscription watch = player->light().subscribe([&](const auto&) { ++notified; });
    player->seek(row, directory, 1.0);
    EXPECT_EQ(lit(), std::vector<int>{79});
    player->seek(row, directory, 0.5);
    EXPECT_EQ(lit(), (std::vector<int>{40, 79}));
    EXPECT_DOUBLE_EQ(lastRecord()->time, 5.0);
    EXPECT_EQ(player->previous(), 0.5);
    // A seek announces itself even onto a lit cell.
    player->seek(row, directory, 0.5);
    EXPECT_EQ(notified, 3);

    // Another row: loaded paused at the fraction; a toggle then plays from there.
    const SessionSnapshot other = snapshotWithBins(20);
    player->seek(other, directory, 0.3);
    finishOpening();
    EXPECT_EQ(player->id().get(), other.id);
    EXPECT_DOUBLE_EQ(lastRecord()->time, 3.0);
    EXPECT_FALSE(player->playing().get());
    EXPECT_EQ(lastRecord()->plays, 0);
    player->toggle(other, directory);
    EXPECT_TRUE(player->playing().get());
    EXPECT_DOUBLE_EQ(lastRecord()->time, 3.0);
}

TEST_F(SessionLibraryPlayerTest, TheTrailLightsPassedCellsAndFades) {
    const SessionSnapshot row = snapshotWithBins(160); // 80 cells
    player->load(row, directory, 0, true);
    finishOpening();
    FakeRecord& audio = *lastRecord();
    // The first tick lights the current cell only.
    tick(1.0 / 30);
    EXPECT_EQ(lit(), std::vector<int>{0});
    // Steps of 0.1 light every cell whose centre (i + 0.5) / 80 was passed.
    const auto cellsFrom = [](int first, int last) {
        std::vector<int> cells;
        for (int i = first; i <= last; ++i)
            cells.push_back(i);
        return cells;
    };
    audio.time = 1.0;
    tick(1.0 / 30);
    EXPECT_EQ(lit(), cellsFrom(0, 7));
    audio.time = 2.0;
    tick(1.0 / 30);
    EXPECT_EQ(lit(), cellsFrom(8, 15));
    EXPECT_GT(player->light().get()[7], 0.9);
    // A jump of 0.3, and a wrap to the start, light one cell each.
    audio.time = 5.0;
    tick(0);
    EXPECT_EQ(player->light().get()[40], 1.0);
    EXPECT_LT(player->light().get()[39], 1.0);
    EXPECT_LT(player->light().get()[25], 1.0);
    audio.time = 0.5;
    tick(0);
    EXPECT_EQ(player->light().get()[4], 1.0);
    EXPECT_LT(player->light().get()[3], 1.0);
    EXPECT_EQ(player->previous(), 0.05);

    // Paused, the glow only fades: cell 4 lasts until about 6.9 τ.
    player->toggle(row, directory);
    ASSERT_FALSE(audio.playing);
    const double tau = SessionLibraryPlayer::glowTimeConstant(4);
    tick(6.85 * tau);
    EXPECT_GT(player->light().get()[4], 0.0);
    tick(0.1 * tau);
    EXPECT_EQ(player->light().get()[4], 0.0);

    // Everything dark: an idle tick publishes nothing.
    tick(60);
    int notified = 0;
    const Subscription watch = player->light().subscribe([&](const auto&) { ++notified; });
    tick(1.0 / 30);
    EXPECT_EQ(notified, 0);

    // The timer drives the ticks while loaded.
    audio.time = 9.0;
    player->toggle(row, directory);
    now += 1;
    queue.advance(std::chrono::milliseconds(40));
    EXPECT_EQ(player->light().get()[72], 1.0);
}

TEST_F(SessionLibraryPlayerTest, FinishingKeepsTheRowAndLoopsFollowTheSwitch) {
    const SessionSnapshot row = snapshotWithBins(40);
    player->load(row, directory, 0, true);
    finishOpening();
    auto first = lastRecord();
    EXPECT_EQ(first->loops, 0);
    player->setLooping(true);
    EXPECT_EQ(first->loops, -1);
    player->setLooping(false);
    EXPECT_EQ(first->loops, 0);

    first->finish();
    EXPECT_FALSE(player->playing().get());
    EXPECT_EQ(first->time, 0);
    EXPECT_EQ(player->id().get(), row.id);
    EXPECT_TRUE(player->isGlowing());
    EXPECT_EQ(player->light().get().size(), 40u);
    player->toggle(row, directory);
    EXPECT_TRUE(player->playing().get());
    EXPECT_EQ(first->plays, 2);
    EXPECT_EQ(first->time, 0);

    // A new player repeats when looping is on; the old one's finish is ignored.
    player->setLooping(true);
    const SessionSnapshot next = snapshotWithBins(40);
    player->load(next, directory, 0, true);
    finishOpening();
    FakeRecord& current = *lastRecord();
    EXPECT_EQ(current.loops, -1);
    first->onFinished();
    EXPECT_TRUE(player->playing().get());

    // Paused at the end: a toggle restarts from the beginning.
    player->toggle(next, directory);
    current.time = current.duration;
    player->toggle(next, directory);
    EXPECT_EQ(current.time, 0);
    EXPECT_TRUE(player->playing().get());
}

TEST_F(SessionLibraryPlayerTest, AFileThatCannotOpenLeavesNoRowPreviewed) {
    missing = true;
    player->toggle(snapshotWithBins(160), directory);
    finishOpening();
    EXPECT_EQ(player->id().get(), std::nullopt);
    EXPECT_FALSE(player->playing().get());
    // The cells and the timer wait for the next stop or load.
    EXPECT_TRUE(player->isGlowing());
    EXPECT_EQ(player->light().get().size(), 80u);

    // An empty waveform previews without glow.
    missing = false;
    const SessionSnapshot empty = snapshotWithBins(0);
    player->toggle(empty, directory);
    finishOpening();
    EXPECT_TRUE(player->playing().get());
    tick(1.0 / 30);
    EXPECT_TRUE(player->light().get().empty());
}

// The player's own opening on a worker, through the decoder, on virtual hardware.
TEST(SessionLibraryPlayerFileTest, PlaysASnapshotsPreviewFile) {
    ManualMainQueue queue;
    MainQueue::install(&queue);
    VirtualAudioHardware hardware{queue, VirtualAudioHardware::Clock::manual};
    AudioHardware::install(&hardware);
    VirtualAudioDevice out;
    out.name = "Out";
    out.outputStreams = {2};
    const AudioDeviceID device = hardware.addDevice(out).value();
    test::TempDir folder;
    SessionSnapshot snapshot = snapshotWithBins(160);
    const auto rowFolder = folder / snapshot.id.uppercaseText();
    std::filesystem::create_directories(rowFolder);
    ASSERT_TRUE(test::writeAudioFile(rowFolder / "preview.wav", test::kFloatWAV, 48000, 2,
                                     test::sine(48000, 2, 440, 48000)));
    {
        SessionLibraryPlayer player;
        player.toggle(snapshot, folder.path());
        ASSERT_TRUE(test::eventuallyOnMain(queue, [&] { return player.playing().get(); }));
        EXPECT_DOUBLE_EQ(player.audio()->duration(), 1.0);
        // Plays through once the frames are decoded.
        EXPECT_TRUE(test::eventuallyOnMain(queue, [&] {
            hardware.pull(device, 256);
            return !player.playing().get();
        }));
        EXPECT_EQ(player.id().get(), snapshot.id);

        // A preview that is not audio: no row previewed.
        SessionSnapshot broken = snapshotWithBins(160);
        std::filesystem::create_directories(folder / broken.id.uppercaseText());
        std::ofstream(folder / broken.id.uppercaseText() / "preview.wav") << "RIFF";
        player.toggle(broken, folder.path());
        EXPECT_TRUE(test::eventuallyOnMain(queue, [&] { return !player.id().get(); }));
    }
    AudioHardware::install(nullptr);
    MainQueue::install(nullptr);
}

} // namespace
} // namespace kr
