/*
 * Drives a rendered mixer with synthetic mouse events and direct writes to the looper state, then
 * checks the transport on one side and the texts, fader values and pixels on the other. Controls
 * write to the transport through Actions, while the effect rows and the master fader show the
 * LooperState. Nothing here syncs the two, so a test copies or sets the state itself before it
 * expects the view to follow. Track volumes and pans are the exception: a refresh reads them from
 * the transport, under its lock.
 */
#include "Views/Mixer/MixerView.h"

#include "Kit/RenderToImage.h"
#include "Kit/VXBlockToggle.h"
#include "State/LooperState.h"
#include "State/ViewTuningState.h"
#include "Theme/VX.h"
#include "Views/Controls/PixelHFader.h"
#include "Views/Controls/VerticalScrollArea.h"
#include "Views/Help/HelpButton.h"
#include "Views/Help/HelpCover.h"
#include "Views/Mixer/FXControlRow.h"
#include "Views/Mixer/InputFaders.h"
#include "Views/Mixer/MixerHelpOverlay.h"
#include "Views/Mixer/TrackFaderRow.h"
#include "Views/ViewsApp.h"
#include "support/Eventually.h"
#include "support/LooperRig.h"
#include "support/Pixels.h"

#include <QLabel>
#include <QPainter>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace kr {
namespace {

using test::mouse;
using test::near;
using test::painted;

// The bar's own grey, the layer under the fill in the expected colour blends below.
const QColor kTrack = QColor::fromRgbF(0.16f, 0.16f, 0.16f);

// A press and release at a point of a fader's bar, as the fraction of its width.
void drag(PixelHFader* fader, double fraction) {
    QWidget& bar = *fader->bar();
    // Fraction 1 gives an x equal to the width, one past the last pixel column, and the tests
    // expect it to reach the fader's maximum.
    const QPointF at(fraction * bar.width(), bar.height() / 2.0);
    mouse(bar, QEvent::MouseButtonPress, at);
    mouse(bar, QEvent::MouseButtonRelease, at);
}

// Sends the whole sequence Qt delivers for a double click, so the first press acts as a plain
// click before the reset. The point is at a quarter of the width, away from the marks the tests
// reset to (the middle for a volume, 0 for an effect amount), so a reset that did nothing would
// show.
void doubleClick(PixelHFader* fader) {
    QWidget& bar = *fader->bar();
    const QPointF at(bar.width() / 4.0, bar.height() / 2.0);
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                            QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        mouse(bar, type, at);
}

// Views are locals of the tests, so they are destroyed before the state, the tuning and the rig
// that they refer to.
class MixerViewTest : public testing::Test {
protected:
    // Renders once before returning, so that the positions a test maps and clicks come from a
    // laid-out view. A null Actions gives a mixer without a controller.
    std::unique_ptr<MixerView> mixer(Actions* actions) {
        auto view =
            std::make_unique<MixerView>(state, tuning, actions, [this](const std::string& target) {
                // Captures the fixture, so the view must not outlive it.
                learned.push_back(target);
            });
        view->resize(400, 900);
        view->show();
        renderToImage(*view, view->size());
        return view;
    }
    // The looper state's effect settings as the sync copies them: under the
    // lock, told once it is released.
    void syncWriteFX() {
        WriteVuzuzoveSettings fx;
        {
            std::lock_guard guard(rig.transport);
            fx = rig.transport.fx.writeFX;
        }
        // The assignment refreshes the view, which takes the transport lock for its track values,
        // so it has to stay outside the locked scope above.
        state.writeFX = fx;
    }
    // Measured in the scrolled content's own coordinates, so the scroll position does not change
    // the result.
    static int top(const QWidget* widget, const MixerView& view) {
        return widget->mapTo(view.scrollArea()->widget(), QPoint(0, 0)).y();
    }

    QApplication& app = test::viewsApp();
    test::LookScope scope;
    test::LooperRig rig;
    // Not synced with the rig's transport: a test sets whatever the view is to show.
    LooperState state;
    ViewTuningState tuning;
    std::vector<std::string> learned;
};

TEST_F(MixerViewTest, FadersWriteThroughTheControllerAndResetToTheirMarks) {
    rig.tracks(2);
    state.trackCount = 2;
    rig.actions.setTrackVol(1, 0.3f);
    const auto view = mixer(&rig.actions);
    ASSERT_EQ(view->trackRows().size(), 2u);
    // A track volume spans 0 to 2 over the width, so 0.3 is shown at 0.15, and the reset to 1.0
    // lands in the middle.
    EXPECT_FLOAT_EQ(view->trackRows()[1]->volumeFader()->value(), 0.15f);

    drag(view->trackRows()[0]->panFader(), 0);
    doubleClick(view->trackRows()[1]->volumeFader());
    drag(view->masterFader(), 1);
    EXPECT_EQ(rig.transport.trackPans.load(0), -1.0f);
    EXPECT_EQ(rig.transport.trackVols.load(1), 1.0f);
    EXPECT_EQ(rig.transport.playVol, 2.0f);

    // The label check pins the row to its stage: if the order of the rows changed, the test would
    // fail here and not go on with another stage.
    FXControlRow* hiss = view->fxRows()[2];
    EXPECT_EQ(hiss->toggle()->text(), "HISS");
    drag(hiss->messFader(), 1);
    doubleClick(hiss->saneFader());
    hiss->toggle()->click();
    view->autoAttenToggle()->click();
    // The drag, the reset and the clicks wrote to the transport. This copy brings them round to
    // the state, from which the row's text and toggle are then checked.
    syncWriteFX();
    const WriteFXStage& stage = state.writeFX.get().hiss;
    EXPECT_EQ(stage.sane, 0.0f) << "a reset sets 0, not the stage's first amount";
    EXPECT_EQ(stage.mess, 1.0f);
    EXPECT_TRUE(stage.enabled);
    EXPECT_TRUE(state.writeFX.get().autoAttenuate);
    EXPECT_EQ(hiss->saneText()->text(), "0.00");
    EXPECT_TRUE(hiss->toggle()->isOn());
}

TEST_F(MixerViewTest, AmountsPrintUnclampedAndFadersShowThemClamped) {
    const auto view = mixer(&rig.actions);
    WriteVuzuzoveSettings fx;
    fx.saturate = {.enabled = true, .sane = 1.3f, .mess = 0.2f};
    state.writeFX = fx;
    FXControlRow* row = view->fxRows()[3];
    EXPECT_EQ(row->toggle()->text(), "SATURATION");
    EXPECT_EQ(row->saneText()->text(), "1.30");
    EXPECT_EQ(row->messText()->text(), "0.20");
    EXPECT_DOUBLE_EQ(row->saneFader()->value(), 1.0);
    EXPECT_TRUE(row->toggle()->isOn());
    const QImage image = renderToImage(*row, row->size());
    const QWidget* bar = row->saneFader()->bar();
    // The amount is clamped to 1.0, so the fill runs nearly the whole width and covers this point
    // 12 pixels from the right end. The expected colour lays the bar's grey and then the blue at
    // 0.34 over a darker grey.
    const QPoint right = bar->mapTo(row, QPoint(bar->width() - 12, bar->height() / 2));
    EXPECT_TRUE(near(image.pixelColor(right),
                     painted({QColor::fromRgbF(0.1f, 0.1f, 0.1f), kTrack,
                              VX::withOpacity(QColor::fromRgbF(0.25f, 0.52f, 0.92f), 0.34)})))
        << "filled up to the knob";
}

TEST_F(MixerViewTest, MasterShowsThePlayVolume) {
    const auto view = mixer(&rig.actions);
    // The fader shows half the volume, clamped to 1, while the text keeps the full percentage: 2.5
    // gives 1 and 250%. The last two volumes are exact in binary, so they are true ties: 12.5 goes
    // down to 12 and 37.5 goes up to 38.
    struct Case {
        float playVol;
        double shown;
        const char* text;
    };
    for (const Case c :
         {Case{1, 0.5, "100%"}, Case{2, 1, "200%"}, Case{0, 0, "0%"}, Case{2.5f, 1, "250%"},
          // An exact half rounds to even, as C's "%.0f%%" does.
          Case{0.125f, 0.0625, "12%"}, Case{0.375f, 0.1875, "38%"}}) {
        // The assignment alone must update the fader and the text, as no event loop or render runs
        // before the checks.
        state.playVol = c.playVol;
        EXPECT_DOUBLE_EQ(view->masterFader()->value(), c.shown) << c.playVol;
        EXPECT_EQ(view->masterText()->text(), c.text);
    }
}

TEST_F(MixerViewTest, TrackRowsFollowTheTrackCountInTheirColours) {
    const auto view = mixer(&rig.actions);
    EXPECT_FALSE(view->tracks()->isVisible());
    const int fadersBottom = top(view->inputFaders(), *view) + 34;
    // With the track block hidden, the title starts 12 + 8 + 12 = 32 pixels below the input
    // faders, whose bottom is taken as 34 below their top.
    EXPECT_EQ(top(view->masterTitle(), *view), fadersBottom + 12 + 8 + 12);

    rig.tracks(4);
    state.trackCount = 4;
    state.activeTrack = 1;
    state.syncedTrackMuted = {false, false, true, false};
    renderToImage(*view, view->size());
    ASSERT_TRUE(view->tracks()->isVisible());
    const auto& rows = view->trackRows();
    ASSERT_EQ(rows.size(), 4u);
    // Labels count from 1 and a muted track adds an M, so index 2 reads T3M.
    const char* labels[] = {"T1", "T2", "T3M", "T4"};
    for (size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(rows[t]->label()->text(), labels[t]);
        EXPECT_EQ(rows[t]->height(), 20);
    }
    // The active label is opaque and an idle one is at half opacity, while the muted one has a
    // fixed dark grey.
    EXPECT_EQ(rows[1]->label()->palette().color(QPalette::WindowText).alphaF(), 1.0f);
    EXPECT_NEAR(rows[3]->label()->palette().color(QPalette::WindowText).alphaF(), 0.5, 0.01);
    EXPECT_EQ(rows[2]->label()->palette().color(QPalette::WindowText),
              QColor::fromRgbF(0.3f, 0.3f, 0.3f));

    // The pan fill left of the centre: at 0.4 of the pan colour's fill when muted.
    const QColor pan = QColor::fromRgbF(0.9f, 0.6f, 0.2f);
    // The pans are left alone, so they rest at the centre and a quarter of the width lies inside
    // the left fill. Muting takes the fill's opacity from 0.34 to 0.34 * 0.4 = 0.136.
    for (const auto& [t, opacity] : {std::pair(size_t{2}, 0.4), std::pair(size_t{3}, 1.0)}) {
        const QImage image = renderToImage(*rows[t], rows[t]->size());
        const QWidget* bar = rows[t]->panFader()->bar();
        const QPoint at = bar->mapTo(rows[t], QPoint(bar->width() / 4, bar->height() / 2));
        EXPECT_TRUE(
            near(image.pixelColor(at), painted({kTrack, VX::withOpacity(pan, 0.34 * opacity)})))
            << t << " " << image.pixelColor(at).name(QColor::HexArgb).toStdString();
    }

    // Comparing the address shows that a new active track updates the existing rows and does not
    // rebuild them.
    TrackFaderRow* first = rows[0];
    state.activeTrack = 2;
    EXPECT_EQ(view->trackRows()[0], first) << "values change in place";
    state.trackCount = 3;
    EXPECT_EQ(view->trackRows().size(), 3u);
}

TEST_F(MixerViewTest, LearnHalvesPickTheInputTargetsAndKeepTheFadersStill) {
    const auto view = mixer(&rig.actions);
    InputFaders* faders = view->inputFaders();
    const QPoint origin = faders->mapTo(view.get(), QPoint(0, 0));
    // The two points differ both across and down, so they fall in different halves of the learn
    // layer.
    const QPoint upper = origin + QPoint(faders->width() / 4, 4);
    const QPoint lower = origin + QPoint(faders->width() * 3 / 4, faders->height() - 4);
    state.midiLearnActive = true;
    EXPECT_EQ(view->learnLayer()->geometry(), faders->rect());
    test::click(*view, upper);
    test::click(*view, lower);
    EXPECT_EQ(learned, (std::vector<std::string>{"inputVol", "inputPan"}));
    {
        // Neutral values show that the layer kept both clicks from the faders. The guard is scoped
        // so that it is gone before the click below makes a fader write to the transport from this
        // same thread.
        std::lock_guard guard(rig.transport);
        EXPECT_EQ(rig.transport.inputVol, 1.0f);
        EXPECT_EQ(rig.transport.inputPan, 0.0f);
    }

    state.midiLearnActive = false;
    // Six pixels from the right end is beyond 90 percent of a range of 0 to 2, hence a lower bound
    // of 1.8 and no exact value.
    test::click(*view, origin + QPoint(faders->width() - 6, faders->height() / 2));
    EXPECT_EQ(learned.size(), 2u);
    std::lock_guard guard(rig.transport);
    EXPECT_GT(rig.transport.inputVol, 1.8f) << "the volume fader took the click";
}

TEST_F(MixerViewTest, WithoutAControllerItShowsNeutralTracksAndChangesNothing) {
    state.trackCount = 2;
    rig.actions.setTrackVol(0, 0.2f);
    WriteVuzuzoveSettings fx;
    fx.warp.sane = 0.5f;
    state.writeFX = fx;
    const auto view = mixer(nullptr);
    // The transport holds 0.2 for this track, but without Actions the row falls back to volume 1.0
    // and pan 0, both in the middle of their faders. The effect amounts come from the state and
    // still show.
    EXPECT_DOUBLE_EQ(view->trackRows()[0]->volumeFader()->value(), 0.5);
    EXPECT_DOUBLE_EQ(view->trackRows()[0]->panFader()->value(), 0.5);
    EXPECT_EQ(view->fxRows()[4]->saneText()->text(), "0.50");
    view->autoAttenToggle()->click();
    view->fxRows()[4]->toggle()->click();
    // The toggles follow the state and do not flip by themselves, so a click that writes nothing
    // leaves them off.
    EXPECT_FALSE(view->autoAttenToggle()->isOn());
    EXPECT_FALSE(view->fxRows()[4]->toggle()->isOn());
    drag(view->masterFader(), 1);
    EXPECT_EQ(state.writeFX.get(), fx);
    EXPECT_EQ(rig.transport.playVol, 1.0f);
}

TEST_F(MixerViewTest, TheHelpCardOpensFromItsButtonAndAnyClickClosesIt) {
    const auto view = mixer(nullptr);
    EXPECT_FALSE(view->helpCover()->isVisible());
    test::click(*view, view->helpButton()->mapTo(view.get(), QPoint(2, 2)));
    ASSERT_TRUE(view->helpCover()->isVisible());
    EXPECT_EQ(view->helpCover()->geometry(), view->rect());
    const auto* card = view->helpCover()->findChild<MixerHelpOverlay*>();
    ASSERT_NE(card, nullptr);
    EXPECT_NEAR(card->geometry().center().x(), view->rect().center().x(), 1);
    // This point is on the cover but outside the centred card.
    test::click(*view, QPoint(4, 4));
    EXPECT_FALSE(view->helpCover()->isVisible()) << "a click on the margin closes it";
}

// Another thread sets track volumes under the transport lock while the mixer
// refreshes; a refresh waits for a held lock and shows what was set under it.
TEST_F(MixerViewTest, TrackValuesAreReadUnderTheTransportLock) {
    rig.tracks(2);
    state.trackCount = 2;
    const auto view = mixer(&rig.actions);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            std::lock_guard guard(rig.transport);
            rig.transport.trackVols.store(i % 2, static_cast<float>(i % 3) * 0.5f);
        }
    });
    // Each notify refreshes the mixer on this thread while the writer competes for the lock. No
    // value is checked here, as the writer may change it at once.
    for (int frame = 0; frame < 120; ++frame)
        state.writeFX.notify();
    // The writer must be finished before the next part, or it could overwrite the volume that the
    // holder stores.
    stop = true;
    writer.join();

    std::atomic<bool> held{false};
    std::thread holder([&] {
        std::lock_guard guard(rig.transport);
        // Set once the lock is taken, so the main thread notifies only after the holder owns it.
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // lets the refresh wait
        rig.transport.trackVols.store(1, 2.0f);
    });
    ASSERT_TRUE(test::eventually([&] { return held.load(); }));
    state.writeFX.notify();
    holder.join();
    // The writer left at most 1.0, shown as 0.5, so a refresh that did not wait could not show
    // 1.0. It takes the 2.0 stored just before the lock was released.
    EXPECT_DOUBLE_EQ(view->trackRows()[1]->volumeFader()->value(), 1.0);
}

} // namespace
} // namespace kr
