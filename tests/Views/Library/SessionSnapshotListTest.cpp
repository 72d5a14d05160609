/*
 * Checks the session snapshot list, with its rows, graphs and preview player, over a real snapshot
 * store in a temporary folder. open() writes the index to disk, builds the store from it and then
 * the list over the store, in that order. The player gets fake audio: a click queues an opening,
 * finishOpening() runs it along with the main-queue work it leaves, and only then can a test
 * expect sound. Tests act through clicks and keys and compare the store, the index file, the
 * player and the records kept of the fake audio. The list refers to the store, so it has to be
 * destroyed first.
 */
#include "Views/Library/SessionSnapshotList.h"

#include "Kit/RenderToImage.h"
#include "Library/SessionSnapshots.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "SnapshotsProbe.h"
#include "Theme/VX.h"
#include "Views/Library/KitButton.h"
#include "Views/Library/SessionSnapshotRow.h"
#include "Views/Library/SnapshotGraph.h"
#include "Views/ViewsApp.h"
#include "support/FakeAudioPlayback.h"
#include "support/Pixels.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

TEST(SnapshotSpectrumTest, LevelsFromTheEnergyAndNothingPastItsEnd) {
    test::viewsApp();
    // Paints on a transparent image, so the alpha read back at a point is just what the spectrum
    // put there.
    const auto alphaAt = [](const LibrarySpectrum& spectrum, QPoint at) {
        QImage image(96, 24, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawSnapshotSpectrum(painter, QSizeF(96, 24), spectrum);
        painter.end();
        return image.pixelColor(at).alphaF();
    };
    // Four columns across 96 are 24 wide, with centres at 12, 36, 60 and 84. The expected alphas
    // fit an energy cut down to elevenths: 0.08 * 11 = 0.88 gives step 0 and no paint, 0.5 gives
    // step 5 and about 0.154, 0.99 gives step 10, and 1 gives step 11 and 0.29.
    const LibrarySpectrum four{.columns = 4, .bands = 1, .energy = {0.08f, 0.5f, 0.99f, 1.0f}};
    const double expected[] = {0, 5.0 / 11 * 0.25 + 0.04, 10.0 / 11 * 0.25 + 0.04, 0.29};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(alphaAt(four, {12 + 24 * i, 12}), expected[i], 0.01) << i;
    // Band 0 at the bottom; a record short of cells draws the cells it has.
    const LibrarySpectrum shortOne{.columns = 2, .bands = 2, .energy = {0, 1, 1}};
    // Cells are stored column by column, each from the bottom band up: 0 and 1 fill column 0, the
    // last 1 is the bottom of column 1. Its top cell, at (72, 6), has no value and stays clear.
    EXPECT_EQ(alphaAt(shortOne, {24, 18}), 0);
    EXPECT_GT(alphaAt(shortOne, {24, 6}), 0.2);
    EXPECT_GT(alphaAt(shortOne, {72, 18}), 0.2);
    EXPECT_EQ(alphaAt(shortOne, {72, 6}), 0);
}

// The id is new on each call, so two snapshots of the same name stay apart. The 96 bins give the
// graph its 96 cells. Seek tests reckon with 10 seconds of audio, not with this duration.
SessionSnapshot snapshot(const char* name, double createdAt) {
    return {.id = UUID::random(),
            .name = name,
            .createdAt = createdAt,
            .duration = 12.34,
            .waveform = std::vector<float>(96, 0.5f)};
}

// A list over a store opened from an index on disk, background work dropped.
class SessionSnapshotListTest : public testing::Test {
protected:
    void open(const std::vector<SessionSnapshot>& items, std::optional<UUID> current = {},
              bool loopPreview = false) {
        // The index has to be on disk before the store is built, since that is where the store
        // gets its items.
        fs::create_directories(folder_);
        writeFile(folder_ / "index.json", nlohmann::json(items).dump());
        // The current id is a bare JSON string in upper case; without one no such file is written.
        if (current) writeFile(folder_ / "current.json", "\"" + current->uppercaseText() + "\"");
        // Background work is taken and dropped, so nothing that depends on it, such as a spectrum,
        // is ever finished in these tests.
        store_ = std::make_unique<SessionSnapshots>(folder_, [](std::function<void()>) {});
        list_ = std::make_unique<SessionSnapshotList>(
            *store_, loopPreview, [this](const fs::path& file) { sent_.push_back(file); },
            fakePlayer());
        // Rows are made for the part in view, so the size decides which snapshots row() can find.
        list_->resize(280, 500);
        list_->show();
    }
    // Hidden buttons do not count, so a null result also tells that a row is collapsed. The text
    // must match in full.
    QAbstractButton* button(QWidget& in, const QString& text) {
        for (QAbstractButton* found : in.findChildren<QAbstractButton*>())
            if (found->text() == text && found->isVisibleTo(&in)) return found;
        return nullptr;
    }
    // The real preview player over fake audio; openings wait for finishOpening().
    SessionLibraryPlayer::Environment fakePlayer() {
        // The callbacks capture the fixture and the queue is passed by address, so the player has
        // to go before either; TearDown() sees to that. The constant uptime keeps anything
        // reckoned from elapsed time standing still.
        return {
            .open =
                [this](const fs::path&, double, const std::function<bool()>&,
                       const SessionLibraryPlayer::Environment::Ready& ready) {
                    records_.push_back(std::make_shared<test::FakeRecord>());
                    ready(std::make_unique<test::FakeAudio>(records_.back()));
                },
            .background =
                [this](std::function<void()> work) { openings_.push_back(std::move(work)); },
            .uptime = [] { return 100.0; },
            .queue = &queue_,
        };
    }
    // The waiting work is moved out first, so an opening that queues another does not disturb the
    // loop; that one waits for the next call. The main queue runs last, to deliver what the
    // openings posted to it.
    void finishOpening() {
        auto work = std::move(openings_);
        openings_.clear();
        for (auto& open : work)
            open();
        queue_.runDue();
    }
    // Plays the row's preview from its button.
    void play(const UUID& id) {
        // The id must have a row in view, as row() gives null for the others. The click alone just
        // queues the opening, so playback can be checked only after finishOpening().
        list_->row(id)->playButton()->click();
        finishOpening();
        ASSERT_TRUE(list_->player()->playing().get());
    }
    // True for a paused preview as well: it asks whether one is loaded, not whether it sounds.
    bool previewing() const { return list_->player()->id().get().has_value(); }
    // Reads the file rather than the store, to prove that a rename has reached the disk. Only the
    // first entry is looked at.
    std::string indexedName() {
        return nlohmann::json::parse(test::readFile(folder_ / "index.json"))[0]["name"];
    }

    QApplication& app_ = test::viewsApp();
    ManualMainQueue queue_;
    test::ScopedDefaults defaults_;
    TempDir root_;
    TempDir trash_;
    // Deleting moves snapshots to the Trash, which on Linux desktops lives under this directory.
    // Pointing it at a temporary folder keeps the user's own Trash out of the tests. It reads
    // trash_, so it must be declared after it.
    test::ScopedEnv trashHome_{"XDG_DATA_HOME", trash_.path().string()};
    fs::path folder_ = root_ / "Snapshots";
    std::unique_ptr<SessionSnapshots> store_;
    std::unique_ptr<SessionSnapshotList> list_;
    std::vector<fs::path> sent_;
    std::vector<std::function<void()>> openings_;
    // Shared with the fake audio, so a test can still read a record after the player has let its
    // audio go.
    std::vector<std::shared_ptr<test::FakeRecord>> records_;

    // Installed before open() builds a store or a list, so main-queue work of either waits here.
    void SetUp() override { MainQueue::install(&queue_); }
    void TearDown() override {
        // The list goes before the store it refers to, and the queue is uninstalled last, while
        // queue_ still exists.
        list_.reset();
        store_.reset();
        MainQueue::install(nullptr);
    }
};

TEST_F(SessionSnapshotListTest, CurrentSessionRowAndEmptyText) {
    // With no snapshots and no current id, the row for the current session and the hint are both
    // shown.
    open({});
    EXPECT_TRUE(list_->currentSessionRow()->isVisibleTo(list_.get()));
    EXPECT_TRUE(list_->emptyText()->isVisibleTo(list_.get()));
    EXPECT_EQ(list_->emptyText()->text(),
              "Record something, then take a snapshot.\n+ keeps your take and starts fresh.");
    EXPECT_EQ(button(*list_, "TAKE SNAPSHOT")->toolTip(),
              "Keep the whole session and continue here");

    const SessionSnapshot a = snapshot("First", 700000000);
    // Run by hand to open a second time in one test. Calling open() directly would replace the
    // store while the old list still refers to it.
    TearDown();
    SetUp();
    open({a}, a.id);
    EXPECT_FALSE(list_->currentSessionRow()->isVisibleTo(list_.get()));
    EXPECT_FALSE(list_->emptyText()->isVisibleTo(list_.get()));
    ASSERT_TRUE(list_->row(a.id));
    // A current id naming no snapshot: neither the current-session row nor a current row.
    SessionSnapshotsProbe::markCurrent(*store_, UUID::random());
    EXPECT_FALSE(list_->currentSessionRow()->isVisibleTo(list_.get()));
}

TEST_F(SessionSnapshotListTest, DeleteOnlyThroughTheConfirmation) {
    const SessionSnapshot a = snapshot("Morning", 700000000);
    const SessionSnapshot b = snapshot("Evening", 700000100);
    // Each snapshot gets its folder, so that deleting has something to move to the Trash.
    for (const SessionSnapshot& each : {a, b})
        fs::create_directories(folder_ / each.id.uppercaseText());
    open({b, a}, a.id);
    SessionSnapshotRow* row = list_->row(a.id);
    QAbstractButton* remove = nullptr;
    // The button is found by its accessible name, not by a visible text.
    for (QAbstractButton* found : row->findChildren<QAbstractButton*>())
        if (found->accessibleName() == "Delete session") remove = found;
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->toolTip(), "Delete session…");

    remove->click();
    ASSERT_TRUE(list_->confirmation());
    EXPECT_EQ(list_->confirmation()->windowTitle(), "Delete session?");
    EXPECT_EQ(list_->confirmation()->text(),
              "Morning will move to Trash. Your current take stays here.");
    // Cancelling leaves the row in place, which is why the remove button found above can be
    // clicked again.
    button(*list_->confirmation(), "Cancel")->click();
    EXPECT_EQ(store_->items().get().size(), 2u);

    remove->click();
    // Escape must count as Cancel, not as consent.
    QTest::keyClick(list_->confirmation(), Qt::Key_Escape);
    EXPECT_EQ(store_->items().get().size(), 2u);

    // Deleting another snapshot leaves the preview playing.
    play(b.id);
    remove->click();
    button(*list_->confirmation(), "Delete")->click();
    // Snapshot a is gone while b stays and keeps sounding, so a delete must stop the player only
    // when the ids match.
    ASSERT_EQ(store_->items().get().size(), 1u);
    EXPECT_EQ(store_->items().get()[0].id, b.id);
    EXPECT_TRUE(list_->player()->playing().get());
    // The deleted snapshot was current: the current-session row is back.
    EXPECT_TRUE(list_->currentSessionRow()->isVisibleTo(list_.get()));
    EXPECT_FALSE(list_->row(a.id));

    // Deleting the previewed one stops it first.
    for (QAbstractButton* found : list_->row(b.id)->findChildren<QAbstractButton*>())
        if (found->accessibleName() == "Delete session") found->click();
    // This time the snapshot is the one being previewed: the player must end with no id and its
    // audio stopped, not merely paused.
    button(*list_->confirmation(), "Delete")->click();
    EXPECT_TRUE(store_->items().get().empty());
    EXPECT_FALSE(previewing());
    EXPECT_TRUE(records_.back()->stopped);
}

TEST_F(SessionSnapshotListTest, ExpandRenameAndSend) {
    const SessionSnapshot a = snapshot("Morning", 700000000);
    open({a});
    SessionSnapshotRow* row = list_->row(a.id);
    EXPECT_FALSE(button(*row, "RESTORE"));
    // Sent to the row itself, so no button or graph takes the click. It selects the row, and the
    // selected row unfolds its further buttons.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(140, 4));
    EXPECT_EQ(list_->selected(), a.id);
    ASSERT_TRUE(button(*row, "RESTORE"));
    EXPECT_EQ(button(*row, "> KERFIN")->toolTip(), "Open this session mix in Kerfin");
    // Sending and restoring stop the preview first.
    play(a.id);
    button(*row, "> KERFIN")->click();
    EXPECT_FALSE(previewing());
    ASSERT_EQ(sent_.size(), 1u);
    // The path is made from the folder and the id in upper case. The test writes no such file, so
    // the path alone is checked.
    EXPECT_EQ(sent_[0], folder_ / a.id.uppercaseText() / "preview.wav");

    button(*row, "RENAME")->click();
    EXPECT_EQ(list_->renaming(), a.id);
    ASSERT_TRUE(row->nameField()->isVisibleTo(row));
    // Selecting all and pressing Backspace empties the name. An empty name is valid and is saved
    // like any other.
    row->nameField()->selectAll();
    QTest::keyClick(row->nameField(), Qt::Key_Backspace);
    EXPECT_EQ(store_->items().get()[0].name, "");
    EXPECT_EQ(indexedName(), "");
    // Each key is saved at once, before Return, with the spaces at both ends kept as typed. Return
    // just ends the renaming.
    QTest::keyClicks(row->nameField(), " Night ");
    EXPECT_EQ(indexedName(), " Night ");
    QTest::keyClick(row->nameField(), Qt::Key_Return);
    EXPECT_FALSE(list_->renaming());
    EXPECT_FALSE(row->nameField()->isVisibleTo(row));

    // A busy store ignores TAKE SNAPSHOT and RESTORE; the buttons stay enabled.
    SessionSnapshotsProbe::setBusy(*store_, true);
    EXPECT_TRUE(button(*row, "RESTORE")->isEnabled());
    play(a.id);
    // Stopping the preview comes before the store is asked, so it happens even when the busy store
    // refuses to restore.
    button(*row, "RESTORE")->click();
    EXPECT_FALSE(previewing());
    button(*list_, "TAKE SNAPSHOT")->click();
    EXPECT_TRUE(store_->busy().get());
    // The count stays at 1, which shows that TAKE SNAPSHOT added nothing.
    EXPECT_EQ(store_->items().get().size(), 1u);
    SessionSnapshotsProbe::setBusy(*store_, false);
}

TEST_F(SessionSnapshotListTest, PlayButtonFollowsThePlayerAndHidingStopsIt) {
    const SessionSnapshot a = snapshot("Morning", 700000000);
    const SessionSnapshot b = snapshot("Evening", 700000100);
    open({b, a});
    SessionLibraryPlayer* player = list_->player();
    ASSERT_TRUE(player);
    EXPECT_FALSE(player->looping());
    // This variable hides the fixture's button() helper for the rest of the test.
    QAbstractButton* button = list_->row(a.id)->playButton();
    EXPECT_EQ(button->size(), QSize(26, 36));
    // Compares tooltip, accessible name and animation together, as the three must change as one.
    // The other row's graph has to stay still in every state.
    const auto shows = [&](const char* tooltip, const char* name, bool animating) {
        EXPECT_EQ(button->toolTip(), tooltip);
        EXPECT_EQ(button->accessibleName(), name);
        EXPECT_EQ(list_->row(a.id)->graph()->isAnimating(), animating);
        EXPECT_FALSE(list_->row(b.id)->graph()->isAnimating());
    };
    shows("Play session", "Play session", false);

    // The play triangle covers the button's centre; the pause bars leave it open.
    const QImage stopped = button->grab().toImage();
    play(a.id);
    EXPECT_EQ(player->id().get(), a.id);
    // 0 stands for a single pass, the state with the loop switch off; the switch turns it into -1
    // below.
    EXPECT_EQ(records_.back()->loops, 0);
    shows("Pause session playback", "Pause session", true);
    // In the 26 by 36 button, (2, 2) is background and (13, 18) the centre. While playing, the
    // centre equals the background, because it falls between the bars, and (10, 18) lies on a bar.
    // The background itself also differs between the two states.
    const QImage playing = button->grab().toImage();
    EXPECT_NE(stopped.pixelColor(2, 2), playing.pixelColor(2, 2));
    EXPECT_NE(stopped.pixelColor(13, 18), stopped.pixelColor(2, 2));
    EXPECT_EQ(playing.pixelColor(13, 18), playing.pixelColor(2, 2));
    EXPECT_NE(playing.pixelColor(10, 18), playing.pixelColor(2, 2));
    // The switch reaches the playing preview at once.
    list_->setLoopPreview(true);
    EXPECT_TRUE(player->looping());
    EXPECT_EQ(records_.back()->loops, -1);

    button->click();
    EXPECT_FALSE(player->playing().get());
    shows("Play session", "Play session", false);
    // A pass that ends without looping rewinds; the button shows play.
    button->click();
    shows("Pause session playback", "Pause session", true);
    list_->setLoopPreview(false);
    // The switch was turned off just before, so the end of the pass is final: the time returns to
    // 0 and the button offers play again.
    records_.back()->finish();
    shows("Play session", "Play session", false);
    EXPECT_EQ(records_.back()->time, 0);

    button->click();
    list_->hide();
    EXPECT_FALSE(previewing());
    EXPECT_TRUE(records_.back()->stopped);
    // One player for the list's life; shown again it takes the switch's value.
    list_->setLoopPreview(true);
    list_->show();
    // Hiding stops the preview but keeps the player, so a pointer to it stays valid until the list
    // is destroyed.
    EXPECT_EQ(list_->player(), player);
    EXPECT_TRUE(player->looping());
}

TEST_F(SessionSnapshotListTest, PressAndDragOnTheGraphSeek) {
    const SessionSnapshot a = snapshot("Morning", 700000000);
    open({a});
    SnapshotGraph* graph = list_->row(a.id)->graph();
    const int w = graph->width();
    // A press on a row not previewed loads it paused there; the graph takes the click.
    QTest::mousePress(graph, Qt::LeftButton, {}, QPoint(w / 4, 10));
    QTest::mouseRelease(graph, Qt::LeftButton, {}, QPoint(w / 4, 10));
    // The position was chosen before any audio existed, so the player must remember it and apply
    // it once the opening is done.
    finishOpening();
    EXPECT_EQ(list_->player()->id().get(), a.id);
    EXPECT_FALSE(list_->player()->playing().get());
    EXPECT_EQ(list_->row(a.id)->playButton()->toolTip(), "Play session");
    // The expectation repeats the integer division of the click: for a width of 250 the press is
    // at 62, which gives 2.48 of 10 seconds.
    EXPECT_NEAR(records_.back()->time, 10.0 * (w / 4) / w, 1e-9);
    // Had the press also reached the row, it would have been selected and expanded.
    EXPECT_FALSE(list_->selected());

    // Positions off the graph are held to its ends: -5 seeks to 0 and w + 20 to the full 10
    // seconds.
    const std::pair<int, double> presses[] = {{-5, 0}, {w + 20, 10}, {w / 2, 10.0 * (w / 2) / w}};
    for (auto [x, seconds] : presses) {
        QTest::mousePress(graph, Qt::LeftButton, {}, QPoint(x, 10));
        QTest::mouseRelease(graph, Qt::LeftButton, {}, QPoint(x, 10));
        EXPECT_NEAR(records_.back()->time, seconds, 1e-9) << x;
    }
    // A drag with the button held seeks all the way, beyond either edge too.
    QTest::mousePress(graph, Qt::LeftButton, {}, QPoint(w / 2, 10));
    for (auto [x, seconds] : presses) {
        // Built by hand so that the event carries the left button as held. A move has no button of
        // its own, hence NoButton beside it.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), graph->mapToGlobal(QPointF(x, 10)),
                         Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(graph, &move);
        EXPECT_NEAR(records_.back()->time, seconds, 1e-9) << x;
    }
    QTest::mouseRelease(graph, Qt::LeftButton, {}, QPoint(w / 2, 10));
    // All the seeks worked on the audio opened by the first press; a second record would mean it
    // was opened again.
    EXPECT_EQ(records_.size(), 1u);

    // Position and width give a share from 0 to 1: 25 of 100 is 0.25 and 150 is cut to 1. NaN and
    // a width of 0 both give 0, so no invalid share reaches the player.
    const std::tuple<double, double, double> fractions[] = {
        {-5, 100, 0}, {std::nan(""), 100, 0}, {150, 100, 1}, {25, 100, 0.25}, {0, 0, 0}};
    for (auto [x, width, expected] : fractions)
        EXPECT_EQ(SnapshotGraph::seekFraction(x, width), expected) << x << " " << width;
}

TEST_F(SessionSnapshotListTest, PreviewedGraphGlowsAndDrawsThePlayHead) {
    const SessionSnapshot a = snapshot("Morning", 700000000);
    const SessionSnapshot b = snapshot("Evening", 700000100);
    open({b, a});
    SnapshotGraph* graph = list_->row(a.id)->graph();
    SnapshotGraph* other = list_->row(b.id)->graph();
    // Equal widths make the same pixel comparable in both graphs, and the idle one then serves as
    // the unlit reference.
    ASSERT_EQ(graph->width(), other->width());
    const int w = graph->width();
    // The seek at a quarter lights that cell; the next one moves the head on.
    QTest::mouseClick(graph, Qt::LeftButton, {}, QPoint(w / 4, 10));
    finishOpening();
    // The first click opened the audio; this one seeks in audio that is already loaded, which
    // lights the cell. The third moves the head away, so that it does not cover the cell.
    QTest::mouseClick(graph, Qt::LeftButton, {}, QPoint(w / 4, 10));
    QTest::mouseClick(graph, Qt::LeftButton, {}, QPoint(3 * w / 4, 10));
    const QImage lit = graph->grab().toImage();
    const QImage plain = other->grab().toImage();

    // 96 bins, one cell each: the quarter's cell is lit white over its triangle.
    const auto& light = list_->player()->light().get();
    // Takes the first fully lit cell. The check below also catches a failed search: with none lit
    // the index would be 96, and the cell at three quarters would be 72.
    const auto cell = std::ranges::find(light, 1.0) - light.begin();
    ASSERT_LT(cell, 48);
    const int x = static_cast<int>((cell + 0.5) * w / 96);
    // Even cells point up from the middle and odd ones down, so the sample is taken above or below
    // it to land on the triangle.
    const int y = cell % 2 == 0 ? 14 : 22;
    EXPECT_GT(lit.pixelColor(x, y).lightness(), plain.pixelColor(x, y).lightness() + 20) << cell;
    const int head = 3 * w / 4;
    // Near the top, in the middle and near the bottom: the head has to span the whole height, and
    // the other graph must have none.
    for (int y : {1, 18, 34}) {
        EXPECT_TRUE(test::near(lit.pixelColor(head, y), VX::text)) << y;
        EXPECT_FALSE(test::near(plain.pixelColor(head, y), VX::text)) << y;
    }
    // Two wide: the screen shows on either side.
    for (int beside : {head - 1, head + 2})
        EXPECT_EQ(lit.pixelColor(beside, 1), plain.pixelColor(beside, 1)) << beside;

    // Time over duration, held between 0 and 1: 20 of 10 gives 1 and -1 gives 0. A duration of 0
    // or NaN gives 0 instead of an invalid share.
    const std::tuple<double, double, double> heads[] = {
        {5, 10, 0.5}, {20, 10, 1}, {-1, 10, 0}, {5, 0, 0}, {5, std::nan(""), 0}};
    for (auto [time, duration, expected] : heads) {
        auto record = std::make_shared<test::FakeRecord>();
        record->time = time;
        record->duration = duration;
        const test::FakeAudio audio(record);
        EXPECT_EQ(SnapshotGraph::playHead(&audio), expected) << time << " " << duration;
    }
    // Without audio the head rests at the start.
    EXPECT_EQ(SnapshotGraph::playHead(nullptr), 0);
}

TEST_F(SessionSnapshotListTest, OnlyRowsScrolledIntoViewAskForSpectra) {
    std::vector<SessionSnapshot> items;
    for (int i = 0; i < 30; ++i)
        items.push_back(snapshot("Take", 700000000 - i));
    // Each spectrum request of the store is one piece of background work.
    int asked = 0;
    fs::create_directories(folder_);
    writeFile(folder_ / "index.json", nlohmann::json(items).dump());
    // Built here instead of through open(), because this store needs an executor that counts the
    // work it drops.
    store_ = std::make_unique<SessionSnapshots>(folder_, [&](std::function<void()>) { ++asked; });
    list_ = std::make_unique<SessionSnapshotList>(*store_, false, nullptr, fakePlayer());
    list_->resize(280, 400);
    // A list not yet shown has no row in view, so it must not ask for anything.
    EXPECT_EQ(asked, 0);
    list_->show();
    EXPECT_GT(asked, 0);
    // A height of 400 has room for only a few of the 30 rows. Asking for all of them would break
    // this limit.
    EXPECT_LT(asked, 10);
    const int first = asked;
    auto* scroll = list_->findChild<QScrollArea*>();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_GT(asked, first);
    // The jump to the end adds the last rows but not the ones passed over, so the total stays well
    // below 30.
    EXPECT_LT(asked, 20);
}

// The rows the list has made, shown or kept aside.
std::vector<SessionSnapshotRow*> madeRows(SessionSnapshotList& list) {
    std::vector<SessionSnapshotRow*> rows;
    for (QWidget* child : list.findChild<QScrollArea*>()->widget()->findChildren<QWidget*>(
             Qt::FindDirectChildrenOnly))
        if (auto* row = dynamic_cast<SessionSnapshotRow*>(child)) rows.push_back(row);
    return rows;
}

// The rows on the well, top to bottom.
std::vector<SessionSnapshotRow*> shownRows(SessionSnapshotList& list) {
    std::vector<SessionSnapshotRow*> rows;
    for (SessionSnapshotRow* row : madeRows(list))
        if (row->isVisibleTo(&list)) rows.push_back(row);
    // Reused rows can stand anywhere in the child order, so only their position tells which comes
    // first.
    std::ranges::sort(rows, {}, [](QWidget* row) { return row->y(); });
    return rows;
}

TEST_F(SessionSnapshotListTest, RowsAreMadeForTheWindowPlacedByTheirHeightsAndReused) {
    // Three snapshots differ from the rest: number 1 has a name that wraps, number 2 is opened as
    // the current one, and the last gets a folder because it is removed at the end.
    std::vector<SessionSnapshot> items;
    for (int i = 0; i < 300; ++i)
        items.push_back(snapshot(
            i == 1 ? "A name long enough to wrap onto a second line in a row this narrow" : "Take",
            700000000 - i));
    fs::create_directories(folder_ / items.back().id.uppercaseText());
    open(items, items[2].id);
    auto* scroll = list_->findChild<QScrollArea*>();
    QScrollBar* bar = scroll->verticalScrollBar();
    // The number of rows made for the first window, kept as the measure for reuse further down.
    const auto made = madeRows(*list_).size();
    EXPECT_LT(made, 30u);
    EXPECT_FALSE(list_->row(items.back().id));

    // Each row under the one before, as tall as it lays out, one gap apart:
    // the wrapped name and the current label make theirs taller.
    const auto stacked = [&] {
        const auto rows = shownRows(*list_);
        // QRect's bottom() is the last pixel inside, hence the 1 before the gap of 8: a row at 0
        // with a height of 50 has its bottom at 49, and the next starts at 58.
        for (size_t i = 1; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]->y(), rows[i - 1]->geometry().bottom() + 1 + 8) << i;
            EXPECT_EQ(rows[i]->height(), rows[i]->heightForWidth(rows[i]->width())) << i;
        }
        return rows;
    };
    const auto rows = stacked();
    // Rows 0 to 3 are indexed next, so fewer would read past the end.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_GT(rows[1]->height(), rows[0]->height());
    EXPECT_GT(rows[2]->height(), rows[0]->height());
    EXPECT_EQ(rows[3]->height(), rows[0]->height());
    // Expanding a row moves the ones under it down.
    const int below = list_->row(items[3].id)->y();
    QTest::mouseClick(list_->row(items[0].id), Qt::LeftButton, {}, QPoint(140, 4));
    EXPECT_GT(list_->row(items[3].id)->y(), below);
    // Checks the spacing again, now with one row expanded among the collapsed ones.
    stacked();

    // At the end the last snapshots have rows, the first none, on rows reused.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(list_->row(items.back().id));
    EXPECT_FALSE(list_->row(items[0].id));
    // Comparing the whole snapshot shows that a reused row has taken over its new content, with
    // nothing left from the old one.
    EXPECT_EQ(list_->row(items.back().id)->snapshot(), items.back());
    // The pool may grow by two rows, since rows of other heights can fill the same window in a
    // different number.
    EXPECT_LE(madeRows(*list_).size(), made + 2);
    const QRect last = list_->row(items.back().id)->geometry();
    // The content must end exactly where the last row ends. This holds only if the heights of the
    // rows without widgets have been reckoned correctly as well.
    EXPECT_EQ(last.bottom() + 1, scroll->widget()->height());
    stacked();

    // A change reaches the row that shows it; the others keep theirs.
    SessionSnapshotRow* renamed = list_->row(items[298].id);
    SessionSnapshotRow* other = list_->row(items[297].id);
    // The rename goes straight to the store, so the list has to notice it by itself. The same row
    // pointers afterwards show that it updated one row instead of building them anew.
    store_->rename(items[298].id, "Night");
    EXPECT_EQ(list_->row(items[298].id), renamed);
    EXPECT_EQ(renamed->snapshot().name, "Night");
    EXPECT_EQ(list_->row(items[297].id), other);
    // The snapshot gone from the store leaves no row.
    store_->remove(items.back().id);
    // Makes sure the removal went through before the missing row is taken as proof.
    ASSERT_EQ(store_->items().get().size(), 299u);
    EXPECT_FALSE(list_->row(items.back().id));
    EXPECT_LE(madeRows(*list_).size(), made + 2);
}

} // namespace
} // namespace kr
