/*
 * Drives the whole legacy column offscreen and checks its layout, its repaint economy and its
 * routing of clicks and file drops. The tests write to the looper state, which the column follows,
 * and look at the rows, carets, labels and canvases it exposes. Where an action must have an
 * effect, a looper rig supplies the actions and its transport or tape is read afterwards. Further
 * tests swap the column for a stage through the content view, and compare window pictures while a
 * pointer overlay lies over the rows. Paint counts mean something only once pending events have
 * been processed, so that step recurs before readings.
 */
#include "Views/Legacy/LegacyColumn.h"

#include "Kit/ManualFrameClock.h"
#include "Kit/RenderToImage.h"
#include "State/LooperState.h"
#include "State/ShapesState.h"
#include "State/ViewTuningState.h"
#include "Views/Controls/LooperButton.h"
#include "Views/Controls/MeterView.h"
#include "Views/Controls/TrackColors.h"
#include "Views/Help/HelpCover.h"
#include "Views/Legacy/HeaderView.h"
#include "Views/Legacy/TransportBar.h"
#include "Views/Legacy/VolumeCaret.h"
#include "Views/Legacy/WaveformCanvas.h"
#include "Views/Main/ContentView.h"
#include "Views/PaintCounter.h"
#include "Views/PointerOverRows.h"
#include "Views/ViewsApp.h"
#include "support/AudioFileFixtures.h"
#include "support/Eventually.h"
#include "support/LooperRig.h"
#include "support/Pixels.h"

#include <QDropEvent>
#include <QLayout>
#include <QMimeData>
#include <QPaintEvent>
#include <gtest/gtest.h>
#include <memory>

namespace kr {
namespace {

class LegacyColumnTest : public testing::Test {
protected:
    // Builds a shown column on the fixture's state. Without actions it can still be laid out,
    // painted and offered drops. The state and the list of learned targets are fixture members, so
    // they outlive the column that refers to them.
    std::unique_ptr<LegacyColumn> column(Actions* actions = nullptr) {
        auto view = std::make_unique<LegacyColumn>(
            state, tuning, &shapes, actions, nullptr, nullptr,
            [this](const std::string& target) { learned.push_back(target); });
        view->resize(1000, 400);
        view->show();
        // Lays the children out at once, so that tests can read positions and sizes without first
        // running the event loop.
        view->layout()->activate();
        return view;
    }
    // Clicks are sent to the column as a whole, so a child's centre has to be expressed in the
    // column's coordinates.
    static QPoint centreIn(const QWidget& root, const QWidget* widget) {
        return widget->mapTo(&root, widget->rect().center());
    }

    QApplication& app = test::viewsApp();
    test::LookScope scope;
    LooperState state;
    ViewTuningState tuning;
    ShapesState shapes;
    std::vector<std::string> learned;
};

// Twenty stopped tracks under a steady tone: the sync writes every per-track
// list on every turn and the levels waver by a hair, yet nothing in the column
// repaints; a level that shows repaints its meter and the header; playing,
// every row repaints with each frame of the clock.
TEST_F(LegacyColumnTest, StoppedTracksRepaintNothingAndPlayingRowsFollowTheClock) {
    ManualFrameClock clock;
    // Set before the column is built, so time moves for it only when the test advances this clock.
    FrameClock::install(&clock);
    state.trackCount = 20;
    state.tapeLength = 96000;
    const auto levels = [&](float in, float out) {
        state.peakInL = in;
        state.peakInR = in;
        state.peakOutL = out;
        state.peakOutR = out;
    };
    const auto steady = [&](float hair) { levels(0.5f + hair, 0.4f + hair); };
    steady(0);
    const auto view = column();
    // Lets the first paints of a newly shown widget happen before counting starts; otherwise they
    // would spoil the expected total of 0.
    QCoreApplication::processEvents();
    test::PaintCounter counter;
    counter.watch(view.get());
    MeterView* meter = nullptr; // not a Q_OBJECT: found by its C++ type
    HeaderView* header = nullptr;
    // The search covers nested children too, so the counter watches the rows' parts as well as the
    // direct children. The first meter found is enough for the check below.
    for (QWidget* widget : view->findChildren<QWidget*>()) {
        counter.watch(widget);
        if (!meter) meter = dynamic_cast<MeterView*>(widget);
        if (!header) header = dynamic_cast<HeaderView*>(widget);
    }
    ASSERT_TRUE(meter && header);
    int sync = 0;
    // One turn of the sync: the levels alternate between the base value and 1e-6 above it, the
    // lists are written with unchanged contents, the clock moves by a sixtieth of a second and the
    // resulting paints are delivered. Near 0.5 neighbouring floats lie about 6e-8 apart, so the
    // 1e-6 survives as a truly different level and is not lost in rounding.
    const auto frame = [&] {
        steady(++sync % 2 ? 1e-6f : 0);
        state.syncedTrackSide.mutate([](auto&) {});
        state.syncedTrackMuted.mutate([](auto&) {});
        state.syncedTrackVols.mutate([](auto&) {});
        state.syncedRefOn.mutate([](auto&) {});
        clock.advance(1.0 / 60);
        QCoreApplication::processEvents();
    };
    for (int i = 0; i < 120; ++i)
        frame();
    EXPECT_EQ(counter.total(), 0);

    // Shows that the counter does register paints, without which the zero above would prove
    // little.
    levels(0.9f, 0.9f);
    QCoreApplication::processEvents();
    EXPECT_GT(counter.paints[meter], 0);
    EXPECT_GT(counter.paints[header], 0);
    steady(0);

    state.isPlaying = true;
    for (int i = 0; i < 10; ++i)
        frame();
    // Ten frames must give at least ten paints of each canvas; extra paints for other reasons are
    // allowed.
    for (const auto& row : view->rows())
        EXPECT_GE(counter.paints[row.canvas], 10);
    // This count runs from the start of the watch, so the first caret stayed unpainted through the
    // stopped frames, the level change and the playing frames alike.
    EXPECT_EQ(counter.paints[view->rows()[0].caret], 0);
    // The clock is a local of this test, so the global pointer to it is withdrawn before it is
    // destroyed.
    FrameClock::install(nullptr);
}

TEST_F(LegacyColumnTest, HeaderMetersRowsAndCaretsAtTheirSizes) {
    state.trackCount = 3;
    const auto view = column();
    EXPECT_EQ(view->header()->height(), 18);
    EXPECT_EQ(view->header()->x(), 8);
    EXPECT_EQ(view->inputMeter()->width(), 12);
    EXPECT_EQ(view->outputMeter()->width(), 12);
    ASSERT_EQ(view->rows().size(), 3u);
    for (size_t t = 0; t < 3; ++t)
        EXPECT_EQ(view->rows()[t].caret->width(), 12) << t;
    for (size_t t = 1; t < 3; ++t)
        EXPECT_EQ(view->rows()[t].row->y(), view->rows()[t - 1].row->geometry().bottom() + 2) << t;
    EXPECT_GE(view->transportBar()->height(), 28);
    // Rows are rebuilt only for a new track count.
    WaveformCanvas* first = view->rows()[0].canvas;
    state.activeTrack = 2;
    // The same canvas pointer shows that a change of active track updates the existing rows in
    // place. Only the track data held by the canvas changes.
    EXPECT_EQ(view->rows()[0].canvas, first);
    EXPECT_TRUE(view->rows()[2].canvas->track().isActiveTrack);
}

TEST_F(LegacyColumnTest, TrackLabelsFromTwoTracks) {
    const auto one = column();
    EXPECT_FALSE(one->rows()[0].label->isVisible());

    state.trackCount = 2;
    state.syncedTrackSide = std::vector<int64_t>{0, 1};
    state.syncedTrackMuted = std::vector<bool>{false, true};
    const auto two = column();
    EXPECT_TRUE(two->rows()[0].label->isVisible());
    EXPECT_EQ(LegacyColumn::trackLabel(0, 0, false), "T1A");
    EXPECT_EQ(LegacyColumn::trackLabel(1, 1, true), "T2BM");
    // The side is not limited to 0 and 1: here 7 reads as B, like 1. The index counts from 0 and
    // the label from 1, and a trailing M marks a muted track.
    EXPECT_EQ(LegacyColumn::trackLabel(2, 7, false), "T3B");
    EXPECT_EQ(two->rows()[1].canvas->track().trackSideValue, 1);
    EXPECT_TRUE(two->rows()[1].canvas->track().isMuted);
}

TEST_F(LegacyColumnTest, TrackLabelsTakeTheTrackColourDimmedWhenInactiveAndGreyWhenMuted) {
    state.trackCount = 3;
    state.activeTrack = 0;
    state.syncedTrackSide = std::vector<int64_t>{0, 1, 0};
    state.syncedTrackMuted = std::vector<bool>{false, true, false};
    const auto view = column();
    const auto trackColour = [](int64_t t) {
        const TrackColors::RGB c = TrackColors::rgb(t, 3);
        return test::rgbF(c.r, c.g, c.b);
    };
    // Track 0 is active and takes its colour at full strength. Track 1 is muted, and grey replaces
    // its colour without dimming. Track 2 is neither, so it keeps its colour at alpha 140, a
    // little over half.
    const struct {
        int64_t t;
        QColor colour;
        int alpha;
    } cases[] = {
        {0, trackColour(0), 255},
        {1, test::rgbF(0.25, 0.25, 0.25), 255},
        {2, trackColour(2), 140},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        QWidget* label = view->rows()[size_t(c.t)].label;
        const QImage image = renderToImage(*label, label->size());
        // The most covered glyph pixel carries the label's own colour.
        QColor strongest(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > strongest.alpha())
                    strongest = image.pixelColor(x, y);
        EXPECT_NEAR(strongest.alpha(), c.alpha, 6) << "edge smoothing may leave no pixel whole";
        // The strength has been checked by now, so alpha is set to full to compare the hue alone
        // with the opaque reference colour.
        strongest.setAlpha(255);
        EXPECT_TRUE(test::near(strongest, c.colour, 3))
            << strongest.name().toStdString() << " " << c.colour.name().toStdString();
    }
    savePNG(renderToImage(*view, view->size()), "/tmp/legacy3-column.png");
}

TEST_F(LegacyColumnTest, CaretsShowTheirTrackVolumeAndSetIt) {
    test::LooperRig rig;
    rig.tracks(3);
    state.trackCount = 3;
    // One volume for three tracks: the first caret stands at 0.4 / 2 = 0.2, and the tracks past
    // the end of the list are shown at volume 1, position 0.5.
    state.syncedTrackVols = std::vector<float>{0.4f};
    const auto view = column(&rig.actions);
    EXPECT_FLOAT_EQ(float(view->rows()[0].caret->position()), 0.2f);
    EXPECT_FLOAT_EQ(float(view->rows()[1].caret->position()), 0.5f);
    EXPECT_FLOAT_EQ(float(view->rows()[2].caret->position()), 0.5f);
    VolumeCaret* caret = view->rows()[1].caret;
    // The point is in the caret's own coordinates, and y 0 is the top, which stands for the full
    // volume of 2.
    test::mouse(*caret, QEvent::MouseButtonPress, {6, 0});
    test::mouse(*caret, QEvent::MouseButtonRelease, {6, 0});
    EXPECT_FLOAT_EQ(rig.transport.trackVols.load(1), 2.0f);
}

TEST_F(LegacyColumnTest, LearnLayerTakesTheCaretClickWhileLearning) {
    test::LooperRig rig;
    rig.tracks(3);
    state.trackCount = 3;
    state.midiLearnActive = true;
    const auto view = column(&rig.actions);
    const QPoint third = centreIn(*view, view->rows()[2].caret);
    test::click(*view, third);
    // The target is named by the index from 0, so the third caret yields trackVol2. Its volume
    // must stay at 1, since the layer takes the click before the caret can.
    EXPECT_EQ(learned, std::vector<std::string>{"trackVol2"});
    EXPECT_FLOAT_EQ(rig.transport.trackVols.load(2), 1.0f);

    state.midiLearnActive = false;
    // A quarter of the height above the centre is clearly in the upper half, so the caret sets a
    // volume above 1. The list of learned targets keeps its single entry, which shows that the
    // same column dropped the layer when learning ended.
    test::click(*view, third - QPoint(0, view->rows()[2].caret->height() / 4));
    EXPECT_EQ(learned.size(), 1u);
    EXPECT_GT(rig.transport.trackVols.load(2), 1.0f);
}

TEST_F(LegacyColumnTest, HelpCoverHidesOnAClickAndLeavesTheBarWorking) {
    test::LooperRig rig;
    const auto view = column(&rig.actions);
    EXPECT_FALSE(view->helpCover()->isVisible());
    state.showHelp = true;
    ASSERT_TRUE(view->helpCover()->isVisible());
    // The cover spans the area that holds the tracks, not the whole column, which leaves the
    // transport bar reachable in the second half of the test.
    EXPECT_EQ(view->helpCover()->size(), view->trackColumn()->parentWidget()->size());
    // A known head position before the click, so that a seek passing through the cover to the
    // track underneath would show.
    rig.transport.headPos = 3000;
    test::click(*view, centreIn(*view, view->trackColumn()));
    EXPECT_FALSE(state.showHelp);
    EXPECT_EQ(rig.transport.headPos, 3000) << "nothing seeks";

    state.showHelp = true;
    test::click(*view, centreIn(*view, view->transportBar()->buttons()[0]));
    // The button acts on the first click and help stays open: only a click on the cover itself
    // closes it.
    EXPECT_TRUE(rig.transport.isPlaying);
    EXPECT_TRUE(state.showHelp);
}

TEST_F(LegacyColumnTest, OnlyTheTrackColumnTakesFileDrops) {
    // Even with no tracks, and so no rows, the column area must accept files.
    state.trackCount = 0;
    const auto view = column();
    EXPECT_TRUE(view->rows().empty());
    EXPECT_TRUE(view->trackColumn()->acceptDrops());
    EXPECT_FALSE(view->inputMeter()->acceptDrops());
    EXPECT_FALSE(view->header()->acceptDrops());
    // Whether a drag of this data is taken and, when it is, its drop too.
    const auto dropOn = [](const LegacyColumn& on, const QMimeData& data) {
        // The events go straight to the track column and are handled before sendEvent returns, so
        // acceptance can be read at once. As in a real drag, the drop is sent only if the enter
        // was accepted.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(on.trackColumn(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(on.trackColumn(), &event);
        return event.isAccepted();
    };
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/take.wav")});
    EXPECT_TRUE(dropOn(*view, files)) << "taken without actions, nothing imported";
    QMimeData text;
    text.setText("not a file");
    EXPECT_FALSE(dropOn(*view, text));

    // A real file reaches the controller and lands on the active track.
    test::LooperRig rig;
    const auto importing = column(&rig.actions);
    test::TempDir folder;
    const std::filesystem::path take = folder / "take.wav";
    // 100 stereo frames, 200 samples in all, written at the rig's own rate, so the tape is
    // expected to end at exactly 100.
    ASSERT_TRUE(test::writeAudioFile(take, test::kFloatWAV, int(test::kRigRate), 2,
                                     std::vector<float>(2 * 100, 0.25f)));
    QMimeData wav;
    wav.setUrls({QUrl::fromLocalFile(QString::fromStdString(take.string()))});
    EXPECT_TRUE(dropOn(*importing, wav));
    // The import finishes some time after the drop has been accepted, so events are processed
    // repeatedly until the tape has its full length.
    EXPECT_TRUE(test::eventually([&] {
        QCoreApplication::processEvents();
        return rig.slots.tape(0)->writeEnd() == 100;
    }));
    EXPECT_FLOAT_EQ(rig.slots.tape(0)->sample(0), 0.25f);
    EXPECT_EQ(rig.transport.trackCount, 2) << "a fresh track below for what comes next";
}

TEST_F(LegacyColumnTest, ContentViewSwapsColumnAndStageWithTheLook) {
    scope.setLook(UIMode::legacy);
    ContentView content(state, tuning, &shapes, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr);
    // The factory stands in with a plain widget, since only the swap matters here. It is set while
    // the legacy look is on, before the first switch that needs a stage.
    content.setStageFactory([](LooperState&, Actions*, ViewTuningState*, std::function<void()>) {
        return new QWidget;
    });
    // A QPointer becomes null when its object is destroyed, which lets the end of the test tell
    // the old column from a new one.
    QPointer<LegacyColumn> legacy = content.legacyColumn();
    ASSERT_TRUE(legacy);
    EXPECT_FALSE(content.stage());
    scope.setLook(UIMode::korvalin);
    EXPECT_FALSE(content.legacyColumn());
    EXPECT_TRUE(content.stage());
    scope.setLook(UIMode::legacy);
    // No event loop runs here, so deletions put off with deleteLater are carried out explicitly;
    // until then the old column could still exist and the last check would fail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(content.legacyColumn());
    EXPECT_FALSE(legacy) << "a fresh column";
}

using test::PointerOverRows;

// A pointer moved across the rows and resting over them repaints none of
// them; what the window shows equals a full repaint, under the pointer too.
TEST_F(PointerOverRows, APointerMovingOrRestingRepaintsNoRow) {
    EXPECT_EQ(rowPaintsWhileMovingAndResting(), 0);
    // Without this, a count of 0 could simply mean that no pointer was drawn at all.
    ASSERT_TRUE(overlay->model().visible());
    EXPECT_EQ(differsFromRepaint(), 0);
    // The order matters: the row count had to be read before the comparison, which repaints the
    // rows itself. A count above 0 now shows that the counter was really watching them.
    EXPECT_GT(rowPaints.total(), 0) << "the repaint itself reaches the rows";
}

// A row that changes under the resting pointer shows its new picture where
// the pointer was once it leaves, and the window is as it was before.
TEST_F(PointerOverRows, ARowChangedUnderThePointerShowsOnceItLeaves) {
    // Taken with no pointer on show, as the reference for the final comparison.
    const QImage before = shown();
    ASSERT_FALSE(overlay->model().visible());
    const QPoint over = view->rows()[5].canvas->mapTo(window.get(), QPoint(300, 3));
    pointAt(over);
    // A second position one pixel away makes the pointer move within the row before it rests
    // there.
    pointAt(over + QPoint(1, 0));
    state.activeTrack = 5;
    QCoreApplication::processEvents();
    EXPECT_GT(rowPaints.paints[view->rows()[5].canvas], 0);
    EXPECT_EQ(differsFromRepaint(), 0) << "the pointer over the changed row";

    leave();
    ASSERT_FALSE(overlay->model().visible());
    EXPECT_EQ(differsFromRepaint(), 0) << "the changed row where the pointer was";
    // Going back to track 0 restores the state of the first picture, so any remaining difference
    // would be a trace of the pointer or of the changed row.
    state.activeTrack = 0;
    QCoreApplication::processEvents();
    EXPECT_EQ(differing(shown(), before), 0);
}

} // namespace
} // namespace kr
