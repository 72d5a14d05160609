/*
 * Drives the whole sampler view as a user would: clicks at view coordinates, wheel turns, file
 * drops and window changes, each checked in the state, the widgets or rendered pixels. The state
 * fixture supplies a hand-run main queue and the view fixture a hand-run frame clock, so the tests
 * decide when time moves on. A state change is looked for in the widgets after a tick, while work
 * put on the main queue, such as loading a dropped file, waits for the queue to be run. Three
 * callbacks count the calls that leave the view.
 */
#include "Views/Kerfin/KerfinView.h"

#include "KerfinFixture.h"
#include "Kit/ManualFrameClock.h"
#include "Kit/RenderToImage.h"
#include "Views/Controls/LooperButton.h"
#include "Views/Kerfin/KerfinCanvas.h"
#include "Views/Kerfin/KerfinHelpOverlayView.h"
#include "Views/Kerfin/KerfinLabel.h"
#include "support/AudioFileFixtures.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include <QAbstractScrollArea>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::over;
using test::rgbF;
using test::whiteF;

// Looks the child up by object name, then checks its C++ type; null when there is no such child or
// it has another type.
template <class W> W* named(const QWidget& root, const QString& name) {
    return dynamic_cast<W*>(root.findChild<QWidget*>(name));
}

LooperButton* button(const QWidget& root, const QString& label) {
    for (QWidget* child : root.findChildren<QWidget*>())
        if (auto* b = dynamic_cast<LooperButton*>(child); b && b->label() == label) return b;
    ADD_FAILURE() << "no button " << label.toStdString();
    return nullptr;
}

QPoint centreIn(const QWidget& root, const QWidget& child) {
    return child.mapTo(&root, child.rect().center());
}

// The state fixture is a base class, so the state and its queue exist before the view is built on
// them and outlast it. The clock is declared ahead of the view for the same reason.
class KerfinViewTest : public testing::Test, public test::KerfinFixture {
protected:
    KerfinViewTest() {
        // The view is already built at this point; the clock is installed before the view is shown
        // and gets its first tick.
        FrameClock::install(&clock);
        view.resize(900, 320);
        view.show();
        tick();
    }
    // Runs before the members go, so the view is destroyed with no clock installed.
    ~KerfinViewTest() override { FrameClock::install(nullptr); }

    void tick() { clock.advance(1.0 / 60); }
    QImage render() { return renderToImage(view, view.size()); }
    KerfinLabel& label(const char* name) { return *named<KerfinLabel>(view, name); }
    // A click on the view where Qt's hit testing finds a widget.
    void clickOn(const QWidget& child) {
        // The click goes to the view at the child's centre, so a widget lying over the child gets
        // it instead; the tick then lets the view take in the change.
        test::click(view, centreIn(view, child));
        tick();
    }
    void clickButton(const QString& text) { clickOn(*button(view, text)); }

    ManualFrameClock clock;
    int stopAll = 0, multiply = 0, divide = 0;
    KerfinView view{state,
                    tuning,
                    nullptr,
                    [this] { ++stopAll; },
                    [this] { ++multiply; },
                    [this] { ++divide; }};
};

TEST_F(KerfinViewTest, StatusFollowsLoadArmAndRecording) {
    EXPECT_EQ(label("status").text(), "EMPTY");
    EXPECT_EQ(label("status").color(), whiteF(0.55));
    EXPECT_TRUE(label("empty").isVisible());
    EXPECT_EQ(label("empty").text(), QString::fromUtf8("press ` to record \u2022 drop audio file"));
    EXPECT_FALSE(named<QWidget>(view, "recordingCover")->isVisible());

    load(96000, 8);
    tick();
    EXPECT_EQ(label("status").text(), "READY");
    EXPECT_FALSE(label("empty").isVisible());
    EXPECT_FALSE(button(view, "REC")->isActive());

    // Two steps: publish passes the flag through a sync into the state, then the tick brings it
    // from the state to the label.
    publish(true, false);
    tick();
    EXPECT_EQ(label("status").text(), "ARMED");
    EXPECT_EQ(label("status").color(), rgbF(0.95, 0.75, 0.25));
    EXPECT_TRUE(button(view, "REC")->isActive());

    publish(false, true);
    tick();
    EXPECT_EQ(label("status").text(), "REC");
    EXPECT_EQ(label("status").color(), rgbF(0.95, 0.2, 0.2));
    EXPECT_TRUE(button(view, "REC")->isActive());
    auto* cover = named<QWidget>(view, "recordingCover");
    ASSERT_TRUE(cover->isVisible());
    // Dimmed: the zoomed background under black 0.42.
    const QImage image = render();
    auto* main = named<QWidget>(view, "main");
    const QPoint corner = main->mapTo(&view, QPoint(2, 2));
    EXPECT_TRUE(
        test::near(image.pixelColor(corner), over(rgbF(0.09, 0.095, 0.125), whiteF(0, 0.42))));
    // Deaf: a click on the canvas selects nothing.
    test::click(view, main->mapTo(&view, QPoint(main->width() - 5, 5)));
    // Still -1 as after loading, because the cover kept the click from the canvas.
    EXPECT_EQ(state.activeSection().get(), -1);
}

TEST_F(KerfinViewTest, MetaTextAndHeaderColour) {
    load(96000, 8);
    state.activateSectionFromAbsolute(30000); // section 3
    tick();
    // The duration is 96000 / 48000 = 2.0 s. Sections are 12000 frames long, so frame 30000 has
    // index 2, shown counted from one.
    EXPECT_EQ(label("meta").text(), "2.0s /8 [3]");
    // A rate below 1 is treated as 1: 96000 frames give 96000 s, not 192000. The text is asked for
    // directly, so no tick is needed.
    state.setSampleRate(0.5);
    EXPECT_EQ(KerfinView::metaText(state), "96000.0s /8 [3]");

    const QColor background = rgbF(0.05, 0.055, 0.08);
    auto* header = named<QWidget>(view, "header");
    const QPoint inside = header->mapTo(&view, QPoint(header->width() / 2, 1));
    EXPECT_EQ(KerfinView::headerReactiveColor(state), rgbF(0.12, 0.10, 0.08, 0.6));
    EXPECT_TRUE(
        test::near(render().pixelColor(inside), over(background, rgbF(0.12, 0.10, 0.08, 0.6))));
    // One channel is enough to light the header. At full level the colour is opaque, so the pixel
    // is compared without blending in the background.
    state.outputPeakR = 3; // clamped to full level
    tick();
    EXPECT_EQ(KerfinView::headerReactiveColor(state), rgbF(0.27, 0.18, 0.10));
    EXPECT_TRUE(test::near(render().pixelColor(inside), rgbF(0.27, 0.18, 0.10)));
}

TEST_F(KerfinViewTest, HeaderTogglesAndScrubs) {
    load(96000, 8);
    tick();
    EXPECT_EQ(label("choke").text(), "CHOKE");
    clickOn(label("choke"));
    EXPECT_EQ(label("choke").text(), "POLY");
    EXPECT_EQ(label("choke").color(), whiteF(0.7));
    EXPECT_FALSE(state.renderSnapshot().chokeMode);

    EXPECT_EQ(label("gate").text(), "GATE OFF");
    clickOn(label("gate"));
    EXPECT_EQ(label("gate").text(), "GATE ON");
    EXPECT_EQ(label("gate").color(), rgbF(0.95, 0.68, 0.12));
    EXPECT_TRUE(state.renderSnapshot().gateMode);

    clickOn(label("normalizeInput"));
    EXPECT_TRUE(state.normalizeInput.get()); // the fixture had it off
    EXPECT_EQ(label("normalizeInput").color(), rgbF(0.95, 0.68, 0.12));

    struct Scrub {
        const char* name;
        int64_t start, end;
    };
    for (const Scrub& s : {Scrub{"S:>>", 4410, 0}, Scrub{"S:>", 441, 0}, Scrub{"S:<", -441, 0},
                           Scrub{"S:<<", -4410, 0}, Scrub{"E:<<", 0, -4410}, Scrub{"E:<", 0, -441},
                           Scrub{"E:>", 0, 441}, Scrub{"E:>>", 0, 4410}}) {
        // Offsets would carry over from one case to the next, so each starts at zero. Nothing is
        // selected after loading, and the scrubs are expected on section 0.
        state.resetOffsets();
        clickOn(label(s.name));
        EXPECT_EQ(state.sectionStartOffsets().get()[0], s.start) << s.name;
        EXPECT_EQ(state.sectionEndOffsets().get()[0], s.end) << s.name;
    }
}

// The render thread copies choke and gate into its snapshot while the
// buttons flip them (a race checker's case).
TEST_F(KerfinViewTest, ChokeAndGateFlipsReachRenderSnapshotsSafely) {
    std::atomic<bool> done{false};
    // Reads snapshots without pause while the test thread clicks. The result is dropped, because
    // the overlap of reads and flips is what matters here.
    std::thread render([&] {
        KerfinRenderSnapshot snapshot;
        while (!done.load())
            (void)state.tryRenderSnapshot(snapshot);
    });
    for (int i = 0; i < 25; ++i) {
        clickOn(label("choke"));
        clickOn(label("gate"));
    }
    // Set before the join, or the reading loop would never end; after the join the test reads the
    // snapshot alone.
    done = true;
    render.join();
    const KerfinRenderSnapshot snapshot = state.renderSnapshot();
    EXPECT_FALSE(snapshot.chokeMode); // 25 flips from on
    EXPECT_TRUE(snapshot.gateMode);   // 25 flips from off
    EXPECT_EQ(label("choke").text(), "POLY");
    EXPECT_EQ(label("gate").text(), "GATE ON");
}

TEST_F(KerfinViewTest, HelpButtonShowsTheGuideAndOneClickClosesIt) {
    auto* overlay = named<KerfinHelpOverlayView>(view, "helpOverlay");
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(label("help").background(), whiteF(0.13));
    clickOn(label("help"));
    EXPECT_TRUE(state.showHelp.get());
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(label("help").color(), whiteF(0.95));
    EXPECT_EQ(label("help").background(), rgbF(0.25, 0.5, 0.9));
    EXPECT_EQ(overlay->geometry().center(), view.rect().center());

    // The click lands on the guide itself, which closes without the help button.
    clickOn(*overlay);
    EXPECT_FALSE(state.showHelp.get());
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(KerfinViewTest, BottomButtonsCallTheirRoutinesOnce) {
    load(96000, 8);
    // Section 0 is frames 0 ... 12000, filled at 0.25, well below the 0.9 that NORM has to exceed.
    fill(0, 12000, 0.25f);
    int engineRequests = 0;
    state.onRequireEngine = [&] { ++engineRequests; };
    tick();
    struct Case {
        const char* label;
        std::function<void()> check;
    };
    const auto gain = [&] { return state.sectionGain().get()[0]; };
    // Run in this order on one state, so later rows build on earlier ones: PP turns loop mode 1
    // into 2, -1 takes the divisions from 9 back to 8, and VOL+ undoes VOL-. REC expects a total
    // of 1, which also shows that no button before it asked for the engine.
    const std::vector<Case> cases = {
        {"STOP", [&] { EXPECT_EQ(stopAll, 1); }},
        {"REV", [&] { EXPECT_TRUE(state.sectionReverse().get()[0]); }},
        {"LOOP", [&] { EXPECT_EQ(state.sectionLoopMode().get()[0], 1); }},
        {"PP", [&] { EXPECT_EQ(state.sectionLoopMode().get()[0], 2); }},
        {"NORM", [&] { EXPECT_GT(state.buffer()->sample(0, 0), 0.9f); }},
        {"÷2", [&] { EXPECT_EQ(divide, 1); }},
        {"×2", [&] { EXPECT_EQ(multiply, 1); }},
        {"+1", [&] { EXPECT_EQ(state.divisions().get(), 9); }},
        {"-1", [&] { EXPECT_EQ(state.divisions().get(), 8); }},
        {"VOL-", [&] { EXPECT_FLOAT_EQ(gain(), 0.95f); }},
        {"VOL+", [&] { EXPECT_FLOAT_EQ(gain(), 1.0f); }},
        {"TRG+", [&] { EXPECT_FLOAT_EQ(state.recordTrigger().get(), 0.11f); }},
        {"TRG-", [&] { EXPECT_FLOAT_EQ(state.recordTrigger().get(), 0.1f); }},
        {"P+", [&] { EXPECT_EQ(state.sectionPitchSemi().get()[0], 1); }},
        {"P-", [&] { EXPECT_EQ(state.sectionPitchSemi().get()[0], 0); }},
        {"REC", [&] { EXPECT_EQ(engineRequests, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clickButton(QString::fromUtf8(c.label));
        c.check();
    }
    // LOOP and PP share one mode value, so PP's 2 has put LOOP out.
    EXPECT_TRUE(button(view, "PP")->isActive());
    EXPECT_FALSE(button(view, "LOOP")->isActive());
    EXPECT_TRUE(button(view, "REV")->isActive());

    state.scrubSectionStart(441);
    clickButton("RESET");
    EXPECT_EQ(state.sectionStartOffsets().get()[0], 0);

    // Export runs later, on the main queue.
    const size_t pending = queue.pending();
    clickButton("Export");
    // The queue is not run, so the test sees the export put in line but not carried out.
    EXPECT_EQ(queue.pending(), pending + 1);
}

TEST_F(KerfinViewTest, BottomRowOrderWidthsAndHints) {
    QStringList labels;
    for (QWidget* child : named<QWidget>(view, "bottomRow")->findChildren<QWidget*>())
        if (auto* b = dynamic_cast<LooperButton*>(child)) labels << b->label();
    EXPECT_EQ(labels,
              (QStringList{"STOP", "REC", "REV", "LOOP", "PP", "NORM", "÷2", "×2", "+1", "-1",
                           "RESET", "VOL-", "VOL+", "TRG-", "TRG+", "P-", "P+", "Export"}));
    EXPECT_EQ(button(view, "REC")->toolTip(), "` / F1");
    EXPECT_EQ(button(view, "STOP")->toolTip(), "ESC / SPACE");
    EXPECT_EQ(button(view, "PP")->toolTip(), "Shift+L");
    // QRect::right() is the last pixel inside, hence the extra 1: a button over 10 ... 19 and the
    // next from 24 leave 24 − 19 − 1 = 4 free pixels.
    const auto gap = [&](const char* a, const char* b) {
        return button(view, b)->geometry().left() - button(view, a)->geometry().right() - 1;
    };
    EXPECT_EQ(gap("÷2", "×2"), 4);
    EXPECT_EQ(gap("×2", "+1"), 18);
    EXPECT_GT(gap("P+", "Export"), 4); // the flexible spacer
    EXPECT_EQ(button(view, "Export")->geometry().right(),
              named<QWidget>(view, "bottomRow")->width() - 1);
}

// Narrower than its buttons, the row hides no indicators yet a plain mouse
// wheel brings "Export" into view.
TEST_F(KerfinViewTest, AWheelScrollsTheBottomRowSideways) {
    view.resize(600, 320);
    // Delivers the layout requests that the resize posted, so the geometry read next is up to
    // date.
    QCoreApplication::sendPostedEvents();
    auto* row = named<QAbstractScrollArea>(view, "bottomRow");
    const auto exportShown = [&] {
        // The button's rectangle in viewport coordinates, which move with the scroll; it has to
        // fit in entirely to count as shown.
        const QRect shown =
            button(view, "Export")
                ->rect()
                .translated(button(view, "Export")->mapTo(row->viewport(), QPoint()));
        return row->viewport()->rect().contains(shown);
    };
    ASSERT_FALSE(exportShown());
    // Stops as soon as the button is in view and gives up after 20 turns, so a row that does not
    // scroll fails instead of looping.
    for (int turn = 0; turn < 20 && !exportShown(); ++turn) {
        const QPointF at = QRectF(row->viewport()->rect()).center();
        // One notch, -120, on the vertical axis alone, as a plain mouse wheel sends it.
        QWheelEvent wheel(at, row->viewport()->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(row->viewport(), &wheel);
    }
    EXPECT_TRUE(exportShown());
}

TEST_F(KerfinViewTest, OverviewMeterStripsAndClicksReachTheState) {
    load(96000, 8);
    fill(0, 96000, 0.5f);
    tuning.kerfinMeterWidth = 6;
    state.outputPeakL = 1;
    tick();
    auto* meterL = named<QWidget>(view, "meterL");
    EXPECT_EQ(meterL->width(), 6);
    EXPECT_EQ(named<QWidget>(view, "timeline")->height(), 58);
    const QImage image = render();
    EXPECT_TRUE(test::near(image.pixelColor(centreIn(view, *meterL)),
                           over(rgbF(1.0, 0.65, 0.06), whiteF(1, 0.85))));

    auto* timeline = named<QWidget>(view, "timeline");
    // Five eighths of the width is where section 5 begins, and 2 more points step inside it.
    test::click(view, timeline->mapTo(&view, QPoint(timeline->width() * 5 / 8 + 2, 30)));
    EXPECT_EQ(state.activeSection().get(), 5);
    auto* main = named<QWidget>(view, "main");
    // The zoomed view now spans section 5, frames 60000 ... 72000, with 1200 frames more on each
    // side, so its right end belongs to section 6.
    test::click(view, main->mapTo(&view, QPoint(main->width() - 2, 30)));
    EXPECT_EQ(state.activeSection().get(), 6); // the margin after section 5
}

// Right and middle clicks, with Shift (delete a region) or without (select
// one), on the canvases, every header button and every bottom button change
// nothing and play nothing.
TEST_F(KerfinViewTest, OnlyThePrimaryButtonActsOnCanvasesAndButtons) {
    load(96000, 8);
    fill(0, 96000, 0.5f);
    int plays = 0;
    state.onRequireEngine = [&] { ++plays; };
    tick();
    // Gathers in one comparable value what a click could change: the snapshot's fields, the
    // toggles, a sample of the buffer, the engine requests, the three callback counters and the
    // queue's length, which would show a started export.
    const auto model = [&] {
        const KerfinRenderSnapshot s = state.renderSnapshot();
        return std::tuple(std::tuple(s.activeSection, s.viewSection, s.divisions, s.globalStart,
                                     s.globalEnd, s.chokeMode, s.gateMode, s.isRecordArmed,
                                     s.recordTrigger),
                          std::tuple(s.sectionStartOffsets, s.sectionEndOffsets, s.sectionGain,
                                     s.sectionPitchSemi, s.sectionLoopMode, s.sectionReverse),
                          std::tuple(state.normalizeInput.get(), state.showHelp.get(),
                                     state.buffer()->sample(0, 0), plays, stopAll, multiply, divide,
                                     queue.pending()));
    };
    std::vector<QWidget*> targets;
    for (const char* name : {"timeline", "main", "choke", "S:<<", "S:<", "S:>", "S:>>", "E:<<",
                             "E:<", "E:>", "E:>>", "gate", "normalizeInput", "help"})
        targets.push_back(named<QWidget>(view, name));
    for (QWidget* child : named<QWidget>(view, "bottomRow")->findChildren<QWidget*>())
        if (dynamic_cast<LooperButton*>(child)) targets.push_back(child);
    ASSERT_EQ(std::ranges::count(targets, nullptr), 0);
    // The 14 named widgets and 18 bottom buttons make 32.
    ASSERT_GT(targets.size(), 30u);

    // Taken once: later clicks are compared with the untouched state, not with the click before.
    const auto before = model();
    for (QWidget* target : targets)
        for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton})
            for (const Qt::KeyboardModifiers modifiers :
                 {Qt::KeyboardModifiers{}, Qt::KeyboardModifiers{Qt::ShiftModifier},
                  Qt::KeyboardModifiers{Qt::ControlModifier}}) {
                test::click(view, centreIn(view, *target), button, modifiers);
                tick();
                EXPECT_EQ(model(), before) << target->objectName().toStdString() << " button "
                                           << button << " modifiers " << modifiers.toInt();
            }
    // The same click with the primary button does act.
    test::click(view, centreIn(view, *named<QWidget>(view, "main")), Qt::LeftButton,
                Qt::ShiftModifier);
    // Without this check, clicks that reached no widget at all would pass the loop above as well.
    EXPECT_NE(model(), before);
}

class KerfinDropTest : public KerfinViewTest {
protected:
    KerfinDropTest() {
        // One valid stereo tone of 4800 frames is written under each audio name, next to a text
        // file and a folder as things that must not load.
        const auto tone = test::sine(4800, 2, 440, 48000);
        for (const char* name : {"tone.wav", "LOUD.WAV", "other.wav"})
            EXPECT_TRUE(
                test::writeAudioFile(folder.path() / name, test::kPCM16WAV, 48000, 2, tone));
        test::writeFile(folder.path() / "notes.txt", "set list\n");
        fs::create_directory(folder.path() / "takes");
    }

    // Drops the files; whether the drop was taken.
    bool drop(const std::vector<fs::path>& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const fs::path& file : files)
            urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
        data.setUrls(urls);
        // Follows Qt's order: a drop comes after an accepted enter, so a refused enter ends here.
        // The events hold a pointer to the mime data, which therefore stays alive through both.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&view, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent event(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&view, &event);
        return event.isAccepted();
    }

    test::TempDir folder;
};

TEST_F(KerfinDropTest, OnlyTheFirstAudioFileLoadsWithTheDivisionsOfTheMoment) {
    struct Case {
        std::string name;
        std::vector<fs::path> files;
        bool taken;
        int64_t length;
    };
    const fs::path dir = folder.path();
    // Taken means the view accepted the drop, not that anything loaded. The loading case comes
    // last, since its 4800 frames would stay and spoil the expected 0.
    const std::vector<Case> cases = {
        {"a text file", {dir / "notes.txt"}, true, 0},
        {"a folder", {dir / "takes"}, true, 0},
        {"capitals", {dir / "LOUD.WAV"}, true, 4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drop(c.files), c.taken);
        queue.runDue();
        EXPECT_EQ(state.length(), c.length);
    }
    EXPECT_FALSE(drop({}));

    // Two files: the first loads, with the divisions changed after the drop.
    load(100, 8);
    ASSERT_TRUE(drop({dir / "tone.wav", dir / "notes.txt"}));
    // Changed between the drop and the load: ending with 9 and not 8 shows that the divisions are
    // read when the load runs.
    state.incrementDivisions();
    queue.runDue();
    EXPECT_EQ(state.length(), 4800);
    EXPECT_EQ(state.divisions().get(), 9);

    // Undecodable: what was loaded stays.
    test::writeFile(dir / "broken.wav", "RIFF but not really");
    // The drop is taken whatever the file holds; the decoding fails later, when the queue runs.
    ASSERT_TRUE(drop({dir / "broken.wav"}));
    queue.runDue();
    EXPECT_EQ(state.length(), 4800);
}

// Real windows of the offscreen platform: the one titled "Kerfin" holds the view.
TEST_F(KerfinViewTest, FocusFollowsTheWindowTitledKerfin) {
    QWidget kerfin, mainWindow, third;
    kerfin.setWindowTitle("Kerfin");
    mainWindow.setWindowTitle("Korvalin");
    third.setWindowTitle("Mixer");
    const auto focus = [](QWidget& window) {
        window.show();
        window.activateWindow();
        // Activation can come with a delay, so the state is checked after the window really is
        // active. A failed assertion here leaves just the lambda, not the test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    };
    focus(mainWindow);
    EXPECT_FALSE(state.isFocused.get());
    focus(kerfin);
    EXPECT_TRUE(state.isFocused.get());
    focus(mainWindow);
    EXPECT_FALSE(state.isFocused.get());
    state.isFocused = true; // as if left over: a third window does not touch it
    focus(third);
    EXPECT_TRUE(state.isFocused.get());
}

} // namespace
} // namespace kr
