#include "KorvalinMode/KRStageView.h"

#include "Kit/ManualFrameClock.h"
#include "Kit/ReduceMotion.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "KorvalinDesktopKit/VandrelCursorOverlay.h"
#include "KorvalinMode/KRColor.h"
#include "KorvalinMode/KRHeader.h"
#include "KorvalinMode/KRKeptTriangles.h"
#include "KorvalinMode/KRPalette.h"
#include "KorvalinMode/KRStageCanvas.h"
#include "KorvalinMode/KRStageLayout.h"
#include "KorvalinMode/KRStageModel.h"
#include "KorvalinMode/KRTransportStrip.h"
#include "KorvalinMode/KorvalinAboutView.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "State/ViewTuningState.h"
#include "Views/Main/ContentView.h"
#include "Views/QtTestApp.h"
#include "support/AudioFileFixtures.h"
#include "support/CursorOverlay.h"
#include "support/ScopedDefaults.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QDropEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace kr {
namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr int64_t kTapeLength = 96000;
// With one lane the tape area is 1,000 points wide; with three it is 976
// points from x = 40 of the stage.
constexpr int kViewWidth = 1048;
constexpr int kViewHeight = 400;
constexpr int kStageHeight = kViewHeight - KRStageView::kHeaderHeight - KRStageView::kInset;

// The stage over a real controller and transport without an engine, its
// looper state synced by a main queue the test turns, and a frame clock the
// test moves.
class KRStageViewTest : public testing::Test {
protected:
    KRStageViewTest() {
        test::qtApp();
        MainQueue::install(&queue);
        clock.tick(100, 0, 100);
        for (int64_t t = 0; t < 3; ++t)
            slots.install(t, std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{kTapeLength}));
        looper.startSync(transport, slots, TapeSlots::kSlotCapacity, nullptr, nullptr, nullptr,
                         nullptr);
    }
    ~KRStageViewTest() override {
        view.reset();
        MainQueue::install(nullptr);
    }

    KRStageView& show(bool withActions = true, bool snapshot = false) {
        sync();
        view = std::make_unique<KRStageView>(looper, withActions ? &actions : nullptr, &tuning,
                                             snapshot, nullptr, clock);
        view->resize(kViewWidth, kViewHeight);
        view->show();
        return *view;
    }
    KRStageCanvas& canvas() { return *view->canvas(); }

    // Changes the transport as the commands do, then lets the state follow.
    template <class Change> void change(Change&& c) {
        {
            std::lock_guard lock(*transport);
            c(*transport);
        }
        sync();
    }
    void sync() { queue.advance(LooperState::kSyncInterval); }
    // One frame as the app runs it: a sync of the state, a tick of the frame
    // clock and of the pointer, then the repaints they asked for.
    void frame(VandrelCursorOverlay* overlay = nullptr) {
        sync();
        clock.advance(1.0 / 60);
        if (overlay) overlay->tick();
        QCoreApplication::processEvents();
    }
    void tracks(int64_t count) {
        change([count](TransportState& t) { t.trackCount = count; });
    }
    // Three tracks, stopped, the head in the middle of the tape, the gem in.
    void showStoppedWithTheGemIn() {
        tracks(3);
        change([](TransportState& t) { t.headPos = kTapeLength / 2; });
        show();
        for (int i = 0; i < 60; ++i) // the gem's entrance
            frame();
    }
    // Where the gem stands with the head in the middle of the tape, on the
    // first (active) lane, in the stage's tape coordinates.
    CursorFeel::Layout gemInTheMiddle(const KRStageLayout& layout) {
        return KRStageModel::placeCursor(layout.tape.width / 2, layout.laneH / 2,
                                         layout.size.height, layout.tape.width, 1,
                                         canvas().devicePixelRatioF());
    }

    // The pointer goes through the window, which finds the widget under it:
    // points are in the stage's coordinates.
    QWindow* window() { return view->windowHandle(); }
    QPoint inWindow(QPoint at) { return canvas().mapTo(view.get(), at); }
    void press(QPoint at) { QTest::mousePress(window(), Qt::LeftButton, {}, inWindow(at)); }
    void release(QPoint at) {
        QTest::mouseRelease(window(), Qt::LeftButton, {}, inWindow(at));
        sync();
    }
    void click(QPoint at, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(window(), Qt::LeftButton, modifiers, inWindow(at));
        sync();
    }
    // Presses at `from`, moves through `path`, releases at the last point.
    void drag(QPoint from, std::initializer_list<QPoint> path) {
        press(from);
        QPoint at = from;
        for (QPoint to : path) {
            at = to;
            QTest::mouseMove(window(), inWindow(at));
        }
        release(at);
    }
    void move(int x) {
        QTest::mouseMove(window(), inWindow({x, 20}));
        sync();
    }

    // Sends a drag of these files onto the stage and, when it is accepted,
    // drops them and runs the imports; nothing when the drag is refused.
    std::optional<bool> drop(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&canvas(), &enter);
        if (!enter.isAccepted()) return std::nullopt;
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
        testing::internal::CaptureStdout();
        QCoreApplication::sendEvent(&canvas(), &event);
        queue.runDue();
        printed = testing::internal::GetCapturedStdout();
        return event.isAccepted();
    }
    static QUrl url(const fs::path& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }

    test::ScopedDefaults scoped;
    ManualMainQueue queue;
    ManualFrameClock clock;
    test::TempDir folder;
    std::shared_ptr<TransportState> transport =
        std::make_shared<TransportState>(kTapeLength, kRate);
    TapeSlots slots;
    Actions actions{*transport, slots, TapeSlots::kSlotCapacity, folder.path()};
    LooperState looper;
    ViewTuningState tuning;
    std::unique_ptr<KRStageView> view;
    std::string printed;
};

// Where a click lands with three lanes: x = 40 + 488 is frame 48,000.
constexpr QPoint kMiddleOfLane(int lane) {
    return {528, kStageHeight * (2 * lane + 1) / 6};
}

TEST_F(KRStageViewTest, ModifiersAtReleasePickTheLoopCommand) {
    tracks(3);
    show();
    struct Row {
        Qt::KeyboardModifiers modifiers;
        int64_t loopIn, loopOut;
        bool loopActive;
    };
    // Shift wins, then Ctrl or Super, then Alt. None of them seeks.
    const Row rows[] = {
        {Qt::ShiftModifier, 48000, 80000, false},
        {Qt::ControlModifier, 10000, 48000, true},
        {Qt::MetaModifier, 10000, 48000, true},
        {Qt::AltModifier, 10000, 80000, true},
        {Qt::ShiftModifier | Qt::ControlModifier, 48000, 80000, false},
        {Qt::ControlModifier | Qt::AltModifier, 10000, 48000, true},
    };
    for (const Row& row : rows) {
        change([](TransportState& t) {
            t.loopIn = 10000;
            t.loopOut = 80000;
            t.loopActive = false;
            t.headPos = 5000;
        });
        click(kMiddleOfLane(2), row.modifiers);
        std::lock_guard lock(*transport);
        EXPECT_EQ(transport->loopIn, row.loopIn) << row.modifiers.toInt();
        EXPECT_EQ(transport->loopOut, row.loopOut) << row.modifiers.toInt();
        EXPECT_EQ(transport->loopActive, row.loopActive) << row.modifiers.toInt();
        EXPECT_EQ(transport->headPos, 5000) << row.modifiers.toInt();
        EXPECT_EQ(transport->activeTrack, 0) << row.modifiers.toInt();
    }
}

TEST_F(KRStageViewTest, TravelWithinFourPointsIsAClickAtTheReleasePoint) {
    tracks(3);
    show();
    // Straight down across the lanes: the release point's lane and frame.
    drag({528, 10}, {{528, 150}, {528, kMiddleOfLane(2).y()}});
    EXPECT_EQ(transport->activeTrack, 2);
    EXPECT_EQ(transport->headPos, 48000);
    EXPECT_FALSE(canvas().drag());

    // A wobble of four points either way.
    drag({524, kMiddleOfLane(1).y()}, {{528, 20}, {520, 20}, {528, kMiddleOfLane(1).y()}});
    EXPECT_EQ(transport->activeTrack, 1);
    EXPECT_EQ(transport->headPos, 48000);
}

TEST_F(KRStageViewTest, PlainClicksSeekAndPickALaneOnlyWhenNotRecording) {
    tracks(3);
    show();
    click(kMiddleOfLane(0) + QPoint(488, 0)); // the active lane's last frame
    EXPECT_EQ(transport->activeTrack, 0);
    EXPECT_EQ(transport->headPos, kTapeLength - 1);

    change([](TransportState& t) { t.isRecording = true; });
    click(kMiddleOfLane(2));
    EXPECT_EQ(transport->activeTrack, 0) << "recording stays on its lane";
    EXPECT_EQ(transport->headPos, 48000);

    // Released below the stage: the last lane.
    change([](TransportState& t) { t.isRecording = false; });
    drag({0, kMiddleOfLane(0).y()}, {{2, kStageHeight + 4}});
    EXPECT_EQ(transport->activeTrack, 2);
    EXPECT_EQ(transport->headPos, 0);
}

TEST_F(KRStageViewTest, ScrubMovesTheHeadByTheTravelFasterForFlicks) {
    show();
    ASSERT_EQ(canvas().stageLayout().tape.width, 1000);
    struct Row {
        int64_t head;
        int travel;
        int64_t want;
    };
    const Row rows[] = {
        {10000, 5, 10480},   // up to 0.6 % of the width: 1:1 with the view
        {10000, 30, 29008},  // 3 %: 6.6 times as far
        {40000, -30, 20992}, //
        {1000, -30, 0},      // kept on the tape
        {90000, 400, 95999}, //
    };
    for (const Row& row : rows) {
        change([&row](TransportState& t) { t.headPos = row.head; });
        clock.advance(0.1);
        press({500, 20});
        move(500 + row.travel);
        EXPECT_EQ(transport->headPos, row.want) << row.head << " + " << row.travel;
        // Ending a drag does nothing more.
        release({700, 20});
        EXPECT_EQ(transport->headPos, row.want) << row.head << " + " << row.travel;
    }
}

TEST_F(KRStageViewTest, ScrubStepsAtMostOncePerFrameAndNeverWhileRecording) {
    show();
    change([](TransportState& t) { t.headPos = 10000; });
    press({500, 20});
    move(505);
    EXPECT_EQ(transport->headPos, 10480);
    clock.advance(0.01);
    move(510);
    EXPECT_EQ(transport->headPos, 10480) << "within 1/60 s of the last step";
    clock.advance(0.01);
    move(511);
    EXPECT_EQ(transport->headPos, 10480 + 576) << "from where the last step was taken";
    release({511, 20});

    change([](TransportState& t) { t.isRecording = true; });
    clock.advance(0.1);
    press({500, 20});
    move(530);
    clock.advance(0.1);
    move(560);
    release({560, 20});
    EXPECT_EQ(transport->headPos, 11056);
}

TEST_F(KRStageViewTest, DroppedAudioIsImportedAndOtherFilesChangeNothing) {
    show();
    const fs::path wav = folder / "take.wav";
    ASSERT_TRUE(test::writeAudioFile(wav, test::kFloatWAV, int(kRate), 2,
                                     std::vector<float>(2 * 1000, 0.25f)));
    test::writeFile(folder / "notes.txt", "set list\n");
    test::writeFile(folder / "broken.wav", "RIFF, but not really");
    fs::create_directory(folder / "a folder.wav");

    for (const char* name : {"notes.txt", "broken.wav", "a folder.wav"}) {
        EXPECT_EQ(drop({url(folder / name)}), true) << name;
        EXPECT_EQ(slots.tape(0)->writeEnd(), 0) << name;
        EXPECT_EQ(transport->trackCount, 1) << name;
    }
    EXPECT_EQ(drop({QUrl("https://example.com/take.wav")}), std::nullopt);

    EXPECT_EQ(drop({url(wav)}), true);
    EXPECT_EQ(printed, "Imported 1000 samples from take.wav\n");
    EXPECT_EQ(slots.tape(0)->writeEnd(), 1000);
}

TEST_F(KRStageViewTest, ASnapshotRefusesDropsAndShowsTheStrip) {
    show(true, true);
    const fs::path wav = folder / "take.wav";
    ASSERT_TRUE(test::writeAudioFile(wav, test::kFloatWAV, int(kRate), 2,
                                     std::vector<float>(2 * 1000, 0.25f)));
    EXPECT_EQ(drop({url(wav)}), std::nullopt);
    queue.runDue();
    EXPECT_EQ(slots.tape(0)->writeEnd(), 0);
    EXPECT_TRUE(view->strip()->isVisible());
}

TEST_F(KRStageViewTest, WithoutActionsEveryGestureIsInert) {
    tracks(3);
    change([](TransportState& t) {
        t.headPos = 5000;
        t.loopIn = 10000;
        t.loopOut = 80000;
    });
    show(false);
    click(kMiddleOfLane(2));
    click(kMiddleOfLane(2), Qt::ShiftModifier);
    click(kMiddleOfLane(2), Qt::AltModifier);
    drag({500, 20}, {{560, 20}});
    const fs::path wav = folder / "take.wav";
    ASSERT_TRUE(test::writeAudioFile(wav, test::kFloatWAV, int(kRate), 2,
                                     std::vector<float>(2 * 1000, 0.25f)));
    EXPECT_EQ(drop({url(wav)}), true);

    std::lock_guard lock(*transport);
    EXPECT_EQ(transport->headPos, 5000);
    EXPECT_EQ(transport->activeTrack, 0);
    EXPECT_EQ(transport->loopIn, 10000);
    EXPECT_FALSE(transport->loopActive);
    EXPECT_EQ(slots.tape(0)->writeEnd(), 0);
}

TEST_F(KRStageViewTest, TheOpenGuideTakesTheClickThatClosesIt) {
    tracks(3);
    change([](TransportState& t) { t.headPos = 5000; });
    show();
    EXPECT_FALSE(canvas().helpCover()->isVisible());
    looper.showHelp = true;
    EXPECT_EQ(canvas().helpCover()->geometry(), canvas().rect());
    click(kMiddleOfLane(2));
    EXPECT_FALSE(looper.showHelp.get());
    EXPECT_FALSE(canvas().helpCover()->isVisible());
    EXPECT_EQ(transport->headPos, 5000);
    EXPECT_EQ(transport->activeTrack, 0);
}

TEST_F(KRStageViewTest, ThePointerTakesTheColourOfTheLaneUnderIt) {
    tracks(3);
    show();
    const VandrelCursorTint tint = vandrelCursorTintOf(&canvas());
    ASSERT_TRUE(tint);
    for (int lane = 0; lane < 3; ++lane)
        EXPECT_EQ(tint(kMiddleOfLane(lane)), srgb(KRPalette::tracks[size_t(lane)])) << lane;
}

TEST_F(KRStageViewTest, TheStripFollowsTheDefaultOnASpring) {
    show();
    EXPECT_FALSE(view->strip()->isVisible());
    EXPECT_EQ(view->header()->geometry(), QRect(0, 0, kViewWidth, 34));
    EXPECT_EQ(canvas().geometry(), QRect(8, 34, kViewWidth - 16, kViewHeight - 34 - 8));

    scoped.defaults().set("showTransportStrip", true);
    EXPECT_TRUE(view->showStrip());
    clock.advance(0.1);
    const double halfway = view->stripPosition();
    EXPECT_GT(halfway, 0.1);
    EXPECT_LT(halfway, 0.9);
    for (int i = 0; i < 60; ++i)
        clock.advance(1.0 / 60);
    EXPECT_EQ(view->stripPosition(), 1);
    EXPECT_TRUE(view->strip()->isVisible());
    // The strip padded 8 at the bottom, the stage 4 above it.
    const QRect strip(view->strip()->mapTo(view.get(), QPoint()), view->strip()->size());
    EXPECT_EQ(strip, QRect(8, kViewHeight - 8 - 30, kViewWidth - 16, 30));
    EXPECT_EQ(canvas().geometry().bottom() + 1, strip.top() - 4);

    scoped.defaults().set("showTransportStrip", false);
    for (int i = 0; i < 60; ++i)
        clock.advance(1.0 / 60);
    EXPECT_EQ(view->stripPosition(), 0);
    EXPECT_FALSE(view->strip()->isVisible());
    EXPECT_EQ(canvas().geometry(), QRect(8, 34, kViewWidth - 16, kViewHeight - 34 - 8));
}

// Counts the paint events a widget gets and gathers the area they paint.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int64_t paints = 0;
    QRegion painted;

    void reset() {
        paints = 0;
        painted = {};
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

// While a session plays, the head, the meters and the header's clock change
// on every sync of the state; the stage still draws at most one frame per
// frame of its clock, and a repaint between two frames gets the frame drawn.
TEST_F(KRStageViewTest, TheStageDrawsAtMostOnceAFrameWhateverChanges) {
    for (int64_t t = 0; t < 16; ++t) {
        auto tape = std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{kTapeLength});
        for (int64_t f = 0; f < kTapeLength; f += 7)
            tape->setSample(2 * f, static_cast<float>((f + t) % 13) / 13);
        tape->setWriteEnd(kTapeLength);
        slots.install(t, tape);
    }
    change([](TransportState& t) {
        t.trackCount = 16;
        t.isPlaying = true;
    });
    show();
    PaintCounter counter(canvas());
    const int64_t before = canvas().framesDrawn();
    for (int frame = 0; frame < 600; ++frame) {
        // Four syncs of the state between two frames: each changes the head,
        // the meters and the header's clock.
        for (int sync = 0; sync < 4; ++sync)
            change([frame, sync](TransportState& t) {
                t.headPos = (frame * 800 + sync * 200) % kTapeLength;
                t.peakOutL = static_cast<float>(sync) / 4;
            });
        clock.advance(1.0 / 60);
        QCoreApplication::processEvents();
        if (frame % 100 == 0) canvas().repaint();
    }
    const int64_t drawn = canvas().framesDrawn() - before;
    EXPECT_LE(drawn, 600);
    EXPECT_GE(drawn, 590) << "the stage stopped drawing";
    EXPECT_GE(counter.paints, 606) << "the repaints between frames were not painted";
}

// The pointer resting over a still stage (reduced motion: the gem neither
// spins nor bobs) repaints nothing at all; moving it repaints no stage.
TEST_F(KRStageViewTest, ARestingPointerOverAStillStageRepaintsNothing) {
    scoped.defaults().set(kReduceMotionKey, true);
    tracks(3);
    show();
    // The pointer eases at once.
    VandrelCursorOverlay* overlay = test::installCursorOverlay(*view, [] { return true; });
    ASSERT_TRUE(overlay);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    const QPoint over = inWindow(kMiddleOfLane(1));
    QTest::mouseMove(window(), over);
    for (int i = 0; i < 10; ++i)
        frame(overlay);
    ASSERT_TRUE(overlay->model().visible());
    EXPECT_EQ(overlay->model().pyramid().surfaceMorph, 1) << "the stage is a surface";

    PaintCounter overlayPaints(*overlay);
    PaintCounter stagePaints(canvas());
    const int64_t drawn = canvas().framesDrawn();
    for (int i = 0; i < 120; ++i)
        frame(overlay);
    EXPECT_EQ(overlayPaints.paints, 0);
    EXPECT_EQ(stagePaints.paints, 0);
    EXPECT_EQ(canvas().framesDrawn(), drawn) << "the model painted a frame that changed nothing";

    // A move lays the pointer's rectangle into the window's pixels itself:
    // the stage beneath is not painted again.
    QTest::mouseMove(window(), over + QPoint(10, 4));
    frame(overlay);
    EXPECT_EQ(stagePaints.paints, 0);
    EXPECT_EQ(canvas().framesDrawn(), drawn);
}

// Stopped and silent, with the lanes at rest, only the gem moves: each frame
// repaints inside its rectangle and nowhere else, and the header not at all.
// A change of the state repaints what it touches on the next frame.
TEST_F(KRStageViewTest, AStoppedStageRepaintsOnlyTheGemAndWhatAChangeTouches) {
    showStoppedWithTheGemIn();
    PaintCounter paints(canvas());
    std::vector<std::unique_ptr<PaintCounter>> headerPaints;
    headerPaints.push_back(std::make_unique<PaintCounter>(*view->header()));
    for (QWidget* child : view->header()->findChildren<QWidget*>())
        headerPaints.push_back(std::make_unique<PaintCounter>(*child));
    for (int i = 0; i < 120; ++i)
        frame();
    EXPECT_GE(paints.paints, 100) << "the gem spins and bobs";
    for (const auto& header : headerPaints)
        EXPECT_EQ(header->paints, 0) << "the header of a silent stopped stage painted";
    const KRStageLayout layout = canvas().stageLayout();
    const CursorFeel::Layout gem = gemInTheMiddle(layout);
    // All the gem can paint: its halo reaches past its frame.
    const QRect gemRect =
        VXDiamond::arrivalRect(gem.frame).translated(layout.tape.x, 0).toAlignedRect();
    const QRect painted = paints.painted.boundingRect();
    EXPECT_TRUE(gemRect.contains(painted))
        << painted.x() << "," << painted.y() << " " << painted.width() << "x" << painted.height();

    paints.reset();
    change([](TransportState& t) { t.peakInL = 0.8f; });
    clock.advance(1.0 / 60);
    QCoreApplication::processEvents();
    const QRect meter(0, 0, 6, canvas().height());
    EXPECT_TRUE(paints.painted.contains(meter));
    // The level also swells the gem; the lanes away from it stand.
    EXPECT_FALSE(paints.painted.contains(QPoint(canvas().width() * 3 / 4, canvas().height() - 2)));

    // A level that wavers by a hair lays the meter's pixels as they are.
    paints.reset();
    change([](TransportState& t) { t.peakInL = 0.8f + 1e-6f; });
    clock.advance(1.0 / 60);
    QCoreApplication::processEvents();
    EXPECT_FALSE(paints.painted.contains(QPoint(2, canvas().height() - 2)));

    paints.reset();
    change([](TransportState& t) { t.trackMuted.store(2, true); });
    clock.advance(1.0 / 60);
    QCoreApplication::processEvents();
    const QPoint thirdLane(canvas().width() * 3 / 4, layout.laneH * 5 / 2 + layout.laneGap * 2);
    EXPECT_TRUE(paints.painted.contains(thirdLane));
    EXPECT_FALSE(paints.painted.contains(QPoint(canvas().width() * 3 / 4, layout.laneH * 3 / 2)));
}

// A level heard while stopped swells the gem and opens the line's gap with its
// breath: each frame repaints the gap's rows, not the line below the gem nor
// the lanes it crosses.
TEST_F(KRStageViewTest, TheGapsBreathRepaintsItsRowsOnly) {
    showStoppedWithTheGemIn();
    PaintCounter paints(canvas());
    for (int i = 0; i < 60; ++i) {
        change([i](TransportState& t) { t.peakInL = i % 20 < 10 ? 0.9f : 0.2f; });
        frame();
    }
    EXPECT_GE(paints.paints, 50) << "the gem breathes";
    const KRStageLayout layout = canvas().stageLayout();
    const int lineX = static_cast<int>(layout.tape.x + gemInTheMiddle(layout).tip.x());
    // The line stands in every lane; the gem sits on the first.
    for (int64_t lane : {1, 2}) {
        const int y = static_cast<int>((layout.laneH + layout.laneGap) * static_cast<double>(lane) +
                                       layout.laneH / 2);
        EXPECT_FALSE(paints.painted.contains(QPoint(lineX, y))) << "lane " << lane;
    }
}

// A stopped stage whose two lanes hold a tone, at the program's smallest and
// largest sizes: the gem spins and the spikes drift by the jitter. Each frame
// rasterises a small share of the lanes' tiles, never most of them, and lays
// nothing beyond the gem but the tiles it rasterised: the cost follows what
// changes, not the stage's area.
TEST_F(KRStageViewTest, AStoppedStageRedrawsOnlyTheTilesItsSpikesMovedInAFewAtATime) {
    for (int64_t t = 0; t < 2; ++t) {
        auto tape = std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{kTapeLength});
        for (int64_t f = 0; f < kTapeLength; ++f)
            tape->setSample(2 * f, static_cast<float>(0.5 * std::sin(0.0576 * f)));
        tape->setWriteEnd(kTapeLength);
        slots.install(t, tape);
    }
    tracks(2);
    change([](TransportState& t) { t.headPos = kTapeLength / 2; });
    for (const QSize size : {QSize(1920, 1080), QSize(700, 269)}) {
        SCOPED_TRACE(size.width());
        show();
        view->resize(size);
        for (int i = 0; i < 120; ++i) // the gem's entrance, the lanes' first pictures
            frame();
        const KRStageLayout layout = canvas().stageLayout();
        const CursorFeel::Layout gem = gemInTheMiddle(layout);
        const QRegion gemRect =
            VXDiamond::arrivalRect(gem.frame).translated(layout.tape.x, 0).toAlignedRect();
        const auto laneTiles =
            static_cast<int64_t>(KRKeptTriangles::tilesAcross(layout.tape.width));
        const double tileArea = KRKeptTriangles::kTileWidth * layout.laneH;
        PaintCounter paints(canvas());
        int64_t most = 0;
        const int64_t before = canvas().tilesRasterised();
        for (int i = 0; i < 600; ++i) {
            paints.reset();
            const int64_t tiles = canvas().tilesRasterised();
            frame();
            const int64_t rasterised = canvas().tilesRasterised() - tiles;
            most = std::max(most, rasterised);
            int64_t beyondGem = 0;
            for (const QRect& r : paints.painted - gemRect)
                beyondGem += static_cast<int64_t>(r.width()) * r.height();
            EXPECT_LE(static_cast<double>(beyondGem), static_cast<double>(rasterised) * tileArea)
                << "frame " << i << " laid more than the tiles it rasterised";
        }
        const double share = static_cast<double>(canvas().tilesRasterised() - before) / 600 /
                             static_cast<double>(2 * laneTiles);
        EXPECT_GT(share, 0) << "the jitter moves the spikes";
        EXPECT_LT(share, 0.15);
        EXPECT_LE(most, laneTiles / 2) << "a frame rasterised most of a lane's tiles";
    }
}

// Painting only what changed gives the frame a whole drawing gives: a canvas
// that is never shown draws its frame whole whenever it is grabbed.
TEST_F(KRStageViewTest, PaintingTheChangesGivesTheWholeFrame) {
    for (int64_t t = 0; t < 3; ++t) {
        auto tape = std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{kTapeLength});
        for (int64_t f = 0; f < kTapeLength; f += 5)
            tape->setSample(2 * f, static_cast<float>((f / 5 + 3 * t) % 17) / 17);
        tape->setWriteEnd(kTapeLength);
        slots.install(t, tape);
    }
    tracks(3);
    show();
    // Both step their models first at the same time, then once a frame.
    QCoreApplication::processEvents();
    KRStageCanvas whole(looper, nullptr, &tuning, false, clock);
    whole.resize(canvas().size());
    whole.grab();
    const auto steps = std::to_array<std::function<void(TransportState&)>>({
        [](TransportState&) {},
        [](TransportState& t) { t.trackMuted.store(1, true); },
        [](TransportState& t) { t.peakInL = 0.7f; },
        [](TransportState& t) { t.isPlaying = true; },
        [](TransportState& t) { t.headPos = kTapeLength / 3; },
        [](TransportState& t) { t.isPlaying = false; },
        [](TransportState& t) { t.activeTrack = 2; },
        [](TransportState& t) {
            t.loopIn = kTapeLength / 4;
            t.loopOut = kTapeLength * 3 / 4;
            t.loopActive = true;
        },
    });
    int worst = 0;
    for (const auto& step : steps) {
        change(step);
        for (int i = 0; i < 20; ++i) {
            clock.advance(1.0 / 60);
            QCoreApplication::processEvents();
            const QImage expected = whole.grab().toImage();
            const QImage painted = canvas().grab().toImage();
            ASSERT_EQ(painted.size(), expected.size());
            for (int y = 0; y < painted.height(); ++y)
                for (int x = 0; x < painted.width(); ++x) {
                    const QRgb a = painted.pixel(x, y), b = expected.pixel(x, y);
                    worst =
                        std::max({worst, std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                }
        }
    }
    EXPECT_LE(worst, 2);
}

TEST_F(KRStageViewTest, ContentViewShowsAFreshStageInTheKorvalinLook) {
    ContentView content(looper, tuning, nullptr, &actions, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr);
    content.setStageFactory(&KRStageView::forContentView);
    content.resize(kViewWidth, kViewHeight);
    content.show();
    QPointer<QWidget> first = content.stage();
    auto* stage = dynamic_cast<KRStageView*>(first.data());
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->geometry(), content.mainArea()->rect());
    // No snapshot store, no "+" for a new session.
    for (QAbstractButton* button : stage->header()->findChildren<QAbstractButton*>())
        EXPECT_NE(button->text(), "+");

    scoped.defaults().set("uiMode", std::string("legacy"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(content.stage(), nullptr);

    scoped.defaults().set("uiMode", std::string("korvalin"));
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(dynamic_cast<KRStageView*>(content.stage()));
    EXPECT_TRUE(content.stage()->isVisible());
}

} // namespace
} // namespace kr
