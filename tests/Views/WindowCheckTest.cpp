/*
 * Builds the application's windows and panels one at a time, in each look and at two sizes, and
 * fails with a list of whatever windowFaults reports about them. A table of names, sizes and
 * factory functions drives the run: the fixture sets the look, builds a new widget, moves the
 * manual clock and queue forward until motion has ended, and only then inspects the result. The
 * widgets borrow state objects owned by the fixture, so each is destroyed before the fixture is.
 * Two tests without the fixture try the checker itself, on known contrast ratios and on a small
 * window with deliberate faults.
 */
#include "WindowCheck.h"

#include "FullActionRegistry.h"
#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/InputMonitor.h"
#include "Kerfin/KerfinState.h"
#include "Kit/ManualFrameClock.h"
#include "Library/CloudLibrary.h"
#include "Library/SessionSnapshots.h"
#include "PluginPanelRig.h"
#include "State/InputRoutingStore.h"
#include "State/ShapesState.h"
#include "State/ViewTuningState.h"
#include "Theme/VX.h"
#include "Views/Controls/MapperStyle.h"
#include "Views/Controls/WindowMinimum.h"
#include "Views/Help/HelpOverlayView.h"
#include "Views/Kerfin/KerfinView.h"
#include "Views/Kerfin/SidewaysScrollArea.h"
#include "Views/Library/CloudLibraryView.h"
#include "Views/Main/ContentView.h"
#include "Views/Mapper/CaptureSheet.h"
#include "Views/Mapper/InputMapperView.h"
#include "Views/Minimap/MinimapPanelView.h"
#include "Views/Mixer/MixerView.h"
#include "Views/Plugins/AUHostView.h"
#include "Views/Plugins/AUPluginWindowView.h"
#include "Views/Plugins/FXLoopsView.h"
#include "Views/Plugins/FXSlotDetailPanel.h"
#include "Views/Routing/InputRoutingPanel.h"
#include "Views/Shapes/ShapesView.h"
#include "Views/Terminal/ViewTerminalView.h"
#include "ViewsApp.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace kr {
namespace {

using test::contrastRatio;
using test::windowFaults;

// A window as the menus open it: its content, default and minimum size, and
// the widgets its design lays over others.
struct Window {
    const char* name;
    QSize defaultSize;
    // A zero side asks for no particular length there; the widget's own layout then decides
    // whether there is anything to check.
    QSize minimumSize;
    // Called anew for each look and size, so no widget carries layout or colours over from an
    // earlier pass. The caller owns the returned widget.
    std::function<QWidget*()> build;
    // Class or object names, passed unchanged to windowFaults. Entries without such widgets leave
    // this out.
    std::set<QString> overlays = {};
};

class WindowCheckTest : public testing::Test {
protected:
    // The clock is a member, so it already exists when this body runs. It has to be installed
    // before a test builds a view that might ask for frames.
    WindowCheckTest() { FrameClock::install(&clock); }
    // The body of a destructor runs before the members are destroyed, so the global pointer is
    // cleared while the clock is still alive.
    ~WindowCheckTest() override { FrameClock::install(nullptr); }

    // The faults of one window in one look at one size, each line named.
    std::vector<std::string> faultsOf(const Window& window, UIMode look, QSize size) {
        // The look is set before the factory runs, because the factory may read colours or
        // settings while it constructs the view.
        scope.setLook(look);
        std::unique_ptr<QWidget> built(window.build());
        setWindowMinimum(*built, window.minimumSize);
        built->resize(size);
        built->show();
        settle();
        // A window with no minimum of its own is checked at its default size.
        if (built->size().isEmpty()) return {};
        // Names the size the widget really has, which can differ from the requested one when its
        // minimum is larger.
        const std::string where = std::string(window.name) + " (" + std::string(rawValue(look)) +
                                  ", " + std::to_string(built->width()) + " x " +
                                  std::to_string(built->height()) + "): ";
        std::vector<std::string> faults;
        for (const std::string& fault : windowFaults(*built, window.overlays))
            faults.push_back(where + fault);
        // Text that can be scrolled into view is no fault to windowFaults, so a row that is too
        // narrow would pass unnoticed. At the default size this compares the least width the row's
        // content needs with the width of its viewport. Smaller sizes are exempt, as scrolling is
        // accepted there.
        if (size == window.defaultSize)
            for (auto* row : built->findChildren<SidewaysScrollArea*>())
                if (row->isVisible() &&
                    row->widget()->minimumSizeHint().width() > row->viewport()->width())
                    faults.push_back(where + row->objectName().toStdString() +
                                     " needs scrolling sideways at the default size");
        keepPicture(*built, window, look, size == window.defaultSize);
        return faults;
    }
    // With KR_WINDOW_SHOTS naming a folder, each window at its default size
    // as the screen shows it, for a person to look at.
    static void keepPicture(QWidget& built, const Window& window, UIMode look, bool atDefault) {
        const QString folder = qEnvironmentVariable("KR_WINDOW_SHOTS");
        if (folder.isEmpty() || !atDefault) return;
        // The name becomes part of a file name: "Capture sheet MIDI" gives "capture-sheet-midi-",
        // followed by the look. The folder must already exist, since saving does not create it.
        const QString name = QString::fromLatin1(window.name).toLower().replace(' ', '-');
        built.grab().save(folder + "/" + name + "-" + QString::fromLatin1(rawValue(look)) + ".png");
    }
    // Lets the shows, the dither-ins and the panel moves run to their end.
    void settle() {
        // 240 frames of 1/60 s make 4 s on the frame clock, and 240 steps of 17 ms make 4.08 s on
        // the queue. No real time is waited for, so the outcome does not depend on the machine's
        // speed.
        for (int frame = 0; frame < 240; ++frame) {
            clock.advance(1.0 / 60);
            QCoreApplication::sendPostedEvents();
            // Objects released with deleteLater are normally removed by a running event loop, and
            // none runs here. Asking for this event type by name removes them, so that widgets
            // already discarded are not inspected.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            rig.queue.advance(std::chrono::milliseconds(17));
        }
    }
    // Gathers faults over all combinations instead of stopping at the first. Where default and
    // minimum size are equal, as for the main window at 700 x 250, the same check runs twice and a
    // fault is listed twice.
    std::vector<std::string> faultsOf(const std::vector<Window>& windows) {
        std::vector<std::string> faults;
        for (const Window& window : windows)
            for (UIMode look : kAllUIModes)
                for (QSize size : {window.defaultSize, window.minimumSize}) {
                    auto found = faultsOf(window, look, size);
                    faults.insert(faults.end(), found.begin(), found.end());
                }
        return faults;
    }
    static std::string lines(const std::vector<std::string>& faults) {
        std::string text;
        for (const std::string& fault : faults)
            text += fault + "\n";
        return text;
    }
    // Serves as the callback that two of the plug-in views require; a call to it has no effect.
    static void nothingOpens(const std::string&, const std::string&) {}
    // The legacy window background the app gives the sampler.
    static QWidget* filled(QWidget* view) {
        // Works on a copy of the palette, so the other colours stay as the view set them. The same
        // pointer is returned, which lets a factory wrap its new expression.
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, QColor(15, 15, 20));
        view->setPalette(palette);
        view->setAutoFillBackground(true);
        return view;
    }
    QWidget* mainWindow(bool inputsShown) {
        // Written in both cases and just before construction, so the value left by an earlier
        // entry of the table cannot leak into this window.
        scope.defaults().set("showInputRouting", inputsShown);
        return new ContentView(rig.state, tuning, &shapes, &rig.actions, nullptr, nullptr, nullptr,
                               &routing, &library, &snapshots, nullptr);
    }
    // The capture sheet of one source, as a listen button opens it.
    std::function<QWidget*()> sheet(BindingSource source) {
        // The source is captured by value because the function is called after this one has
        // returned. The accent colour is looked up inside, at build time, and so after the look
        // has been chosen.
        return [this, source] {
            return new CaptureSheet(registry, bindings, monitor, source, accent(source),
                                    "play_stop", nullptr);
        };
    }
    // Making the table constructs no widgets; the factories hold this fixture by pointer and must
    // be used while it lives.
    std::vector<Window> windows() {
        return {
            {"Korvalin", {700, 250}, {700, 250}, [this] { return mainWindow(false); }},
            {"Korvalin with inputs", {700, 250}, {700, 250}, [this] { return mainWindow(true); }},
            {"Mixer",
             {360, 640},
             {300, 420},
             [this] { return new MixerView(rig.state, tuning, &rig.actions, nullptr); }},
            {"Kerfin",
             {780, 250},
             {500, 200},
             [this] {
                 return filled(new KerfinView(kerfin, tuning, nullptr, nullptr, nullptr, nullptr));
             },
             {"empty", "recordingCover", "helpOverlay"}},
            {"Halcyx",
             {520, 360},
             {460, 300},
             [this] { return new ViewTerminalView(tuning, nullptr); }},
            {"Minimap",
             {560, 240},
             {420, 210},
             [this] { return new MinimapPanelView(rig.state, kerfin, tuning); }},
            {"FX Loops",
             {440, 350},
             {400, 330},
             [this] {
                 return new FXLoopsView(rig.state, tuning, &rig.actions, &rig.host, nothingOpens);
             }},
            // The selected slot's panel at the FX Loops window's inner widths,
            // for an effect with the longest parameter name.
            {"FX slot detail",
             {416, 0},
             {376, 0},
             [this] {
                 return new FXSlotDetailPanel({.effect = FXSlotEffect::delay}, 1, tuning, nullptr,
                                              nullptr, nullptr);
             }},
            {"Input Mapping",
             {900, 600},
             {0, 0},
             [this] { return new InputMapperView(registry, bindings, monitor); }},
            {"Capture sheet keyboard", {380, 220}, {380, 220}, sheet(BindingSource::keyboard)},
            {"Capture sheet joystick", {380, 220}, {380, 220}, sheet(BindingSource::joystick)},
            {"Capture sheet MIDI", {380, 220}, {380, 220}, sheet(BindingSource::midi)},
            {"Capture sheet OSC", {380, 220}, {380, 220}, sheet(BindingSource::osc)},
            {"AU Plugins",
             {460, 380},
             {420, 300},
             [this] { return new AUHostView(rig.state, &rig.actions, &rig.host, nothingOpens); }},
            {"Shapes", {300, 440}, {260, 380}, [this] { return new ShapesView(shapes, nullptr); }},
            {"AU plug-in editor",
             {500, 400},
             {0, 0},
             [this] { return new AUPluginWindowView("inFx0", &rig.host); }},
            {"Help", {900, 600}, {300, 400}, [] { return new HelpOverlayView; }},
            {"Input routing panel",
             {250, 600},
             {250, 250},
             [this] { return new InputRoutingPanel(routing, tuning); }},
            {"Library panel",
             {300, 600},
             {300, 250},
             [this] { return new CloudLibraryView(library, &rig.actions, &snapshots); },
             {"TopShadow"}},
        };
    }

    // Members are constructed in this order and destroyed in reverse. The application comes first
    // because widgets and fonts need it. The scope must precede the routing store, which takes its
    // defaults, and the folder must precede the bindings and snapshots, which take its path.
    QApplication& app = test::viewsApp();
    test::LookScope scope;
    ManualFrameClock clock;
    test::TempDir folder;
    test::PluginPanelRig rig;
    ViewTuningState tuning;
    KerfinState kerfin;
    ShapesState shapes;
    ActionRegistry registry;
    BindingStore bindings{folder.path()};
    InputMonitor monitor;
    InputRoutingStore routing{scope.defaults()};
    CloudLibrary library;
    SessionSnapshots snapshots{folder.path() / "snapshots"};
};

TEST(WindowCheck, ContrastIsTheRatioOfRelativeLuminances) {
    // White has relative luminance 1 and black 0; with the standard offset of 0.05 that gives 1.05
    // / 0.05 = 21. Swapping the colours must not change the result.
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21, 1e-9);
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21, 1e-9);
    // This grey has a luminance of about 0.1845, so the ratio is 1.05 / 0.2345, or about 4.48.
    EXPECT_NEAR(contrastRatio(QColor(119, 119, 119), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(7, 7, 10), QColor(15, 15, 20)), 1.1, 0.05);
}

// The check itself finds each kind of fault in a small window made to show it.
TEST(WindowCheck, FindsEachKindOfFault) {
    // A QApplication has to exist before the first QWidget is constructed.
    QApplication& app = test::viewsApp();
    (void)app;
    QWidget window;
    window.resize(200, 100);
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(15, 15, 20));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    window.setPalette(dark);
    window.setAutoFillBackground(true);
    auto* fits = new QLabel("Fits", &window);
    fits->setGeometry(10, 10, 80, 20);
    // A sound window must give an empty list first; otherwise the faults found below would prove
    // little.
    EXPECT_EQ(windowFaults(window), std::vector<std::string>{});

    auto* wide = new QLabel("Feedback", &window);
    // A box 20 pixels wide is too narrow for the word, which should trigger two separate rules:
    // the label's text width and the drawn text being cut.
    wide->setGeometry(10, 40, 20, 20);
    auto* out = new QLabel("Out", &window);
    // Reaches x = 220 in a window 200 wide, while its bottom edge at 100 just fits, so only the
    // right side sticks out.
    out->setGeometry(180, 80, 40, 20);
    auto* dim = new QLabel("Dim", &window);
    dim->setGeometry(100, 10, 40, 20);
    QPalette dimPalette = dark;
    // Nearly the window's own background colour: the ratio is about 1.05, far below the required
    // 3.
    dimPalette.setColor(QPalette::WindowText, QColor(7, 7, 10));
    dim->setPalette(dimPalette);
    auto* over = new QLabel("Over", &window);
    // Covers x 120 to 160 and y 15 to 35, so it shares an area of 20 x 15 pixels with "Dim", which
    // spans 100 to 140 and 10 to 30.
    over->setGeometry(120, 15, 40, 20);
    const std::string found = [&] {
        std::string text;
        for (const std::string& fault : windowFaults(window))
            text += fault + "\n";
        return text;
    }();
    EXPECT_NE(found.find("\"Feedback\" text wider than its box"), std::string::npos) << found;
    EXPECT_NE(found.find("\"Feedback\" cut"), std::string::npos) << found;
    EXPECT_NE(found.find("\"Out\" 180,80 40x20 outside"), std::string::npos) << found;
    EXPECT_NE(found.find("\"Dim\" overlaps QLabel \"Over\""), std::string::npos) << found;
    // Matches only the start of the number, so any ratio from 1 up to just under 2 is accepted.
    EXPECT_NE(found.find("\"Dim\" at 1."), std::string::npos) << found;
    EXPECT_EQ(found.find("\"Fits\""), std::string::npos) << found;
    // All the children are QLabels, so naming the class exempts each of them. The overlap must
    // vanish from the list, and so must the report of "Out" lying outside its parent.
    for (const std::string& fault : windowFaults(window, {"QLabel"})) {
        EXPECT_EQ(fault.find("overlaps"), std::string::npos) << fault;
        EXPECT_EQ(fault.find("outside"), std::string::npos) << fault;
    }
}

// Every window and panel the menus open, at its default and its minimum size
// in both looks.
TEST_F(WindowCheckTest, EveryWindowIsWholeAndLegible) {
    // The registry is filled before any factory runs, because the mapper and the capture sheets
    // are handed it on construction.
    test::fillActionRegistry(registry, rig.actions, kerfin);
    const std::vector<std::string> faults = faultsOf(windows());
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << lines(faults);
}

} // namespace
} // namespace kr
