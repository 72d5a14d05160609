/*
 * Builds the main window's content with and without its models and checks which side panels
 * appear, where they sit and how they come in. Panels are switched by writing keys to scoped
 * defaults, which the view follows while it is open. Time stands still unless a test advances the
 * manual frame clock, so the state before and after the dither can both be checked. Layout and
 * deferred deletion are forced by hand, since no event loop runs. A last test builds the contents
 * of the other windows from their models.
 */
#include "Views/ContentView.h"

#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/InputMonitor.h"
#include "Kerfin/KerfinState.h"
#include "Kit/ManualFrameClock.h"
#include "Kit/VXDitherInHost.h"
#include "Library/CloudLibrary.h"
#include "Platform/Qt/QtMainQueue.h"
#include "QtTestApp.h"
#include "State/InputRoutingStore.h"
#include "State/LooperState.h"
#include "State/ShapesState.h"
#include "State/UIPrefKey.h"
#include "State/ViewTuningState.h"
#include "Theme/VX.h"
#include "Views/AUHostView.h"
#include "Views/AUPluginWindowView.h"
#include "Views/CloudLibraryView.h"
#include "Views/FXLoopsView.h"
#include "Views/HelpOverlayView.h"
#include "Views/InputMapperView.h"
#include "Views/InputRoutingPanel.h"
#include "Views/KerfinView.h"
#include "Views/MinimapPanelView.h"
#include "Views/MixerView.h"
#include "Views/ShapesView.h"
#include "support/ScopedDefaults.h"
#include "support/TempDir.h"

#include <QImage>
#include <QLayout>
#include <gtest/gtest.h>
#include <memory>

namespace kr {
namespace {

class ContentViewTest : public testing::Test {
protected:
    // The queue and the clock are installed before any view is made. The views are local to the
    // tests, so they are gone before the destructor takes both out again.
    ContentViewTest() {
        MainQueue::install(&queue);
        FrameClock::install(&clock);
    }
    ~ContentViewTest() override {
        FrameClock::install(nullptr);
        MainQueue::install(nullptr);
    }

    // `withModels` decides only about the routing and library models; the other arguments are the
    // same either way. The positions the tests expect depend on the width of 1200 set here.
    std::unique_ptr<ContentView> content(bool withModels) {
        auto view = std::make_unique<ContentView>(
            looper, tuning, &shapes, nullptr, nullptr, nullptr, nullptr,
            withModels ? &routing : nullptr, withModels ? &library : nullptr, nullptr, nullptr);
        view->resize(1200, 300);
        view->show();
        return view;
    }
    void set(const char* key, bool on) { scoped.defaults().set(key, on); }
    // The widget's left edge and width within the window.
    static std::pair<int, int> span(const QWidget* widget) {
        return {widget->geometry().x(), widget->geometry().width()};
    }

    // Members are built in this order, and the application has to come first because Qt needs it
    // before any widget.
    QApplication& app = test::qtApp();
    QtMainQueue queue;
    ManualFrameClock clock;
    test::ScopedDefaults scoped;
    LooperState looper;
    ViewTuningState tuning;
    ShapesState shapes;
    // Built on the scoped defaults, so `scoped` has to be declared above it.
    InputRoutingStore routing{scoped.defaults()};
    CloudLibrary library;
};

TEST_F(ContentViewTest, SidePanelsFollowTheirKeysLeftToRight) {
    const auto view = content(true);
    EXPECT_EQ(view->libraryPanel(), nullptr);
    EXPECT_EQ(view->routingPanel(), nullptr);
    EXPECT_EQ(span(view->mainArea()), std::pair(0, 1200));

    set("showLibraryPanel", true);
    set("showInputRouting", true);
    // Qt puts layout work off until events are handled. Activating the layout applies it now, so
    // that the positions can be read.
    view->layout()->activate();
    // The library takes 0 to 300, a seam of 8 puts routing at 308, and its 250 and another seam
    // put the main area at 566, which leaves 1200 - 566 = 634.
    EXPECT_EQ(span(view->libraryPanel()), std::pair(0, 300));
    EXPECT_EQ(span(view->routingPanel()), std::pair(308, 250));
    EXPECT_EQ(span(view->mainArea()), std::pair(566, 634));
    // The seams between them in the kit background.
    const QImage image = view->grab().toImage();
    // x 303 falls in the first seam, 300 to 307, and x 561 in the second, 558 to 565.
    EXPECT_EQ(image.pixelColor(303, 150), VX::bg);
    EXPECT_EQ(image.pixelColor(561, 150), VX::bg);

    set("showLibraryPanel", false);
    view->layout()->activate();
    EXPECT_EQ(view->libraryPanel(), nullptr);
    // Without the library, routing moves to the left edge and no seam is left in front of it.
    EXPECT_EQ(span(view->routingPanel()), std::pair(0, 250));
}

TEST_F(ContentViewTest, NoPanelWithoutItsModel) {
    set("showLibraryPanel", true);
    set("showInputRouting", true);
    // Both keys are on before the view is built, so only the absent models can keep the panels
    // away.
    const auto view = content(false);
    EXPECT_EQ(view->libraryPanel(), nullptr);
    EXPECT_EQ(view->routingPanel(), nullptr);
    EXPECT_EQ(span(view->mainArea()), std::pair(0, 1200));
}

TEST_F(ContentViewTest, PanelsDitherInAndStartAfreshInANewLook) {
    set("showLibraryPanel", true);
    set("showInputRouting", true);
    const auto view = content(true);
    for (QWidget* host : {view->libraryPanel(), view->routingPanel()}) {
        auto* reveal = dynamic_cast<VXDitherInHost*>(host);
        ASSERT_TRUE(reveal);
        // The clock has not moved since the panels were made, so neither has arrived.
        EXPECT_FALSE(reveal->arrived());
    }
    // A little more than the full arrival time, so the check does not hang on rounding at the very
    // end.
    clock.advance(VXDitherInHost::kArrival + 0.01);
    // A QPointer turns null when its widget is deleted, which is how the test later sees that the
    // old panels are gone. Within this test the two names hide the fixture's models.
    const QPointer<QWidget> library = view->libraryPanel(), routing = view->routingPanel();
    EXPECT_TRUE(dynamic_cast<VXDitherInHost*>(routing.data())->arrived());
    auto* panel = dynamic_cast<InputRoutingPanel*>(routing->layout()->itemAt(0)->widget());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());

    // Takes whichever look is not in use, so the write below is a real change whatever look the
    // test starts in.
    const UIMode other =
        UIPrefKey::currentMode() == UIMode::legacy ? UIMode::korvalin : UIMode::legacy;
    scoped.defaults().set(UIPrefKey::kUIMode, std::string(rawValue(other)));
    // Widgets given up with deleteLater() go only when this event is delivered, and without an
    // event loop the test has to send it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(library) << "a fresh library panel";
    EXPECT_FALSE(routing) << "a fresh routing panel";
    view->layout()->activate();
    EXPECT_EQ(span(view->libraryPanel()), std::pair(0, 300));
    EXPECT_EQ(span(view->routingPanel()), std::pair(308, 250));
    // The clock is already past the first arrival, so this shows that the new panel counts from
    // its own start.
    EXPECT_FALSE(dynamic_cast<VXDitherInHost*>(view->routingPanel())->arrived());
}

// The other windows' contents take their real models already.
TEST_F(ContentViewTest, WindowContentsTakeTheirModels) {
    test::TempDir folder;
    // The models are declared before the views that take them, so the views are destroyed first.
    KerfinState kerfin;
    ActionRegistry registry;
    BindingStore store(folder.path());
    InputMonitor monitor;
    MixerView mixer(looper, tuning, nullptr, nullptr);
    MinimapPanelView minimap(looper, kerfin, tuning);
    ShapesView shapesView(shapes, nullptr);
    HelpOverlayView help;
    InputMapperView mapper(registry, store, monitor);
    InputRoutingPanel panel(routing, tuning);
    KerfinView kerfinView(kerfin, tuning, nullptr, nullptr, nullptr, nullptr);
    FXLoopsView fxLoops(looper, tuning, nullptr, nullptr, nullptr);
    AUHostView auHost(looper, nullptr, nullptr, nullptr);
    AUPluginWindowView auWindow("inFx0", nullptr);
    CloudLibraryView libraryView(library);
    // Building the library view must not start a scan by itself: there are no clips and no time of
    // a last scan.
    EXPECT_TRUE(library.clips().get().empty());
    EXPECT_FALSE(library.lastScan().get());
}

} // namespace
} // namespace kr
