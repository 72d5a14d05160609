/*
 * Drives a real ContentView window with hand-stepped time and checks where its side panels and
 * main area sit, which panel widgets live on, and what colour single pixels have. A test flips
 * preference keys in scoped defaults, then calls advance() to step the frame clock, deliver posted
 * events and deferred deletions, and redo the layout before it measures. The checks of spans rest
 * on the 1200 by 300 window that content() makes. The last test only builds other windows'
 * contents from real models and checks that the library stays unscanned.
 */
#include "Views/Main/ContentView.h"

#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/InputMonitor.h"
#include "Kerfin/KerfinState.h"
#include "Kit/FadeOutCover.h"
#include "Kit/ManualFrameClock.h"
#include "Kit/ModeScopedHost.h"
#include "Kit/VXDitherInHost.h"
#include "Library/CloudLibrary.h"
#include "Platform/Qt/QtMainQueue.h"
#include "State/InputRoutingStore.h"
#include "State/LooperState.h"
#include "State/ShapesState.h"
#include "State/UIPrefKey.h"
#include "State/ViewTuningState.h"
#include "Theme/VX.h"
#include "Views/Help/HelpOverlayView.h"
#include "Views/Kerfin/KerfinView.h"
#include "Views/Library/CloudLibraryView.h"
#include "Views/Mapper/InputMapperView.h"
#include "Views/Minimap/MinimapPanelView.h"
#include "Views/Mixer/MixerView.h"
#include "Views/Plugins/AUHostView.h"
#include "Views/Plugins/AUPluginWindowView.h"
#include "Views/Plugins/FXLoopsView.h"
#include "Views/QtTestApp.h"
#include "Views/Routing/InputRoutingPanel.h"
#include "Views/Shapes/ShapesView.h"
#include "support/ScopedDefaults.h"
#include "support/TempDir.h"

#include <QImage>
#include <QLayout>
#include <gtest/gtest.h>
#include <memory>

namespace kr {
namespace {

// Each test makes its view as a local, so the view dies before the models, the clock and the queue
// it works with.
class ContentViewTest : public testing::Test {
protected:
    ContentViewTest() {
        MainQueue::install(&queue);
        FrameClock::install(&clock);
    }
    ~ContentViewTest() override {
        // Uninstalls both globals while the members behind them still exist, so neither is left
        // pointing at a destroyed object for the next test.
        FrameClock::install(nullptr);
        MainQueue::install(nullptr);
    }

    // With withModels false the routing and library arguments are null, which leaves the view
    // nothing to build the side panels from, whatever the keys say.
    std::unique_ptr<ContentView> content(bool withModels) {
        auto view = std::make_unique<ContentView>(
            looper, tuning, &shapes, nullptr, nullptr, nullptr, nullptr,
            withModels ? &routing : nullptr, withModels ? &library : nullptr, nullptr, nullptr);
        view->resize(1200, 300);
        view->show();
        return view;
    }
    void set(const char* key, bool on) { scoped.defaults().set(key, on); }
    // Steps the frame clock and lets the layout, the shows and the deletions follow.
    void advance(QWidget& view, double seconds) {
        clock.advance(seconds);
        QCoreApplication::sendPostedEvents();
        // Sent by its own type because a plain sendPostedEvents() outside an event loop can leave
        // deleteLater() objects alive. Without it the QPointer checks for deleted panels would
        // fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // No event loop runs here, so the layout is made to set its geometry now, before the
        // caller measures.
        view.layout()->activate();
    }
    // The widget's left edge and width within the window.
    static std::pair<int, int> span(const QWidget* widget) {
        return {widget->mapTo(widget->window(), QPoint()).x(), widget->width()};
    }
    // The panel a side panel's reveal shows now.
    static QWidget* panelIn(QWidget* reveal) {
        // The cast is unchecked: it relies on the reveal's layout holding a ModeScopedHost as its
        // first item. Pass only a panel that is shown, since a null reveal would be dereferenced.
        return static_cast<ModeScopedHost*>(reveal->layout()->itemAt(0)->widget())->content();
    }

    QApplication& app = test::qtApp();
    QtMainQueue queue;
    ManualFrameClock clock;
    test::ScopedDefaults scoped;
    LooperState looper;
    ViewTuningState tuning;
    ShapesState shapes;
    // Built from scoped.defaults(), so scoped must stay declared above it.
    InputRoutingStore routing{scoped.defaults()};
    CloudLibrary library;
};

// Both panels open: the library takes 300, a seam 8, so routing starts at 308. Its 250 and another
// seam of 8 put the main area at 566, leaving 1200 - 566 = 634.
TEST_F(ContentViewTest, SidePanelsFollowTheirKeysLeftToRight) {
    const auto view = content(true);
    EXPECT_EQ(view->libraryPanel(), nullptr);
    EXPECT_EQ(view->routingPanel(), nullptr);
    EXPECT_EQ(span(view->mainArea()), std::pair(0, 1200));

    set("showLibraryPanel", true);
    set("showInputRouting", true);
    advance(*view, ContentView::kPanelMove);
    EXPECT_EQ(span(view->libraryPanel()), std::pair(0, 300));
    EXPECT_EQ(span(view->routingPanel()), std::pair(308, 250));
    EXPECT_EQ(span(view->mainArea()), std::pair(566, 634));
    // The seams between them in the kit background.
    const QImage image = view->grab().toImage();
    // x 303 lies in the first seam, 300 to 307, and x 561 in the second, 558 to 565.
    EXPECT_EQ(image.pixelColor(303, 150), VX::bg);
    EXPECT_EQ(image.pixelColor(561, 150), VX::bg);

    set("showLibraryPanel", false);
    // The accessor gives null as soon as the key goes off, before the clock moves, although the
    // way out still takes kPanelMove.
    EXPECT_EQ(view->libraryPanel(), nullptr);
    advance(*view, ContentView::kPanelMove);
    EXPECT_EQ(span(view->routingPanel()), std::pair(0, 250));
    EXPECT_EQ(span(view->mainArea()), std::pair(258, 942));
}

// Eased out: past the middle of its way at half its time.
TEST_F(ContentViewTest, APanelMovesInFromTheLeadingEdgeAndBackOut) {
    const auto view = content(true);
    set("showInputRouting", true);
    // Held as a QPointer because routingPanel() no longer gives the panel once its key is off,
    // while the pointer shows when the widget itself is deleted.
    QPointer<QWidget> panel = view->routingPanel();
    advance(*view, ContentView::kPanelMove / 2);
    const int left = span(view->mainArea()).first;
    // The full way is 250 + 8 = 258, so a linear move would be at 129 by now.
    EXPECT_GT(left, 258 / 2);
    EXPECT_LT(left, 258);
    // The panel slides at its full width instead of growing: with the main area at 200 its left
    // edge would be at -58, outside the window.
    EXPECT_EQ(span(panel).first + 250 + 8, left) << "the panel and seam just left of the main area";
    advance(*view, ContentView::kPanelMove / 2);
    EXPECT_EQ(span(view->mainArea()).first, 258);

    set("showInputRouting", false);
    advance(*view, ContentView::kPanelMove / 2);
    // Easing out works the same way in reverse: less than half of the 258 is left at half time.
    EXPECT_LT(span(view->mainArea()).first, 258 / 2);
    EXPECT_TRUE(panel) << "still on its way out";
    advance(*view, ContentView::kPanelMove / 2);
    EXPECT_EQ(span(view->mainArea()), std::pair(0, 1200));
    EXPECT_FALSE(panel);
}

TEST_F(ContentViewTest, NoPanelWithoutItsModel) {
    set("showLibraryPanel", true);
    set("showInputRouting", true);
    // The keys are on before the view exists, so only the missing models can keep the panels away.
    const auto view = content(false);
    EXPECT_EQ(view->libraryPanel(), nullptr);
    EXPECT_EQ(view->routingPanel(), nullptr);
    EXPECT_EQ(span(view->mainArea()), std::pair(0, 1200));
}

TEST_F(ContentViewTest, PanelsDitherInAndStartAfreshInANewLook) {
    set("showLibraryPanel", true);
    set("showInputRouting", true);
    // Made with the keys already on, the panels skip the slide and stand at their full span
    // without a clock step, but they still have to dither in.
    const auto view = content(true);
    for (QWidget* host : {view->libraryPanel(), view->routingPanel()}) {
        auto* reveal = dynamic_cast<VXDitherInHost*>(host);
        ASSERT_TRUE(reveal);
        EXPECT_FALSE(reveal->arrived());
    }
    EXPECT_EQ(span(view->libraryPanel()), std::pair(0, 300)) << "there at once when made shown";
    // Goes a little past the arrival time so the check doesn't hang on landing exactly at its end.
    advance(*view, VXDitherInHost::kArrival + 0.01);
    EXPECT_TRUE(dynamic_cast<VXDitherInHost*>(view->routingPanel())->arrived());
    // Points at the content inside each reveal, since that is what a new look has to replace. The
    // asserts on both pointers matter, as a null one would pass the later checks for deletion.
    const QPointer<QWidget> library = panelIn(view->libraryPanel());
    const QPointer<QWidget> routing = panelIn(view->routingPanel());
    ASSERT_TRUE(dynamic_cast<CloudLibraryView*>(library.data()));
    ASSERT_TRUE(dynamic_cast<InputRoutingPanel*>(routing.data()));
    EXPECT_TRUE(routing->isVisible());

    // Takes whichever look isn't current, so the test changes the look no matter which one it
    // starts in.
    const UIMode other =
        UIPrefKey::currentMode() == UIMode::legacy ? UIMode::korvalin : UIMode::legacy;
    scoped.defaults().set(UIPrefKey::kUIMode, std::string(rawValue(other)));
    // No time passes, yet the old contents are deleted and the new ones shown by the events this
    // delivers.
    advance(*view, 0);
    EXPECT_FALSE(library) << "a fresh library panel";
    EXPECT_FALSE(routing) << "a fresh routing panel";
    EXPECT_TRUE(dynamic_cast<CloudLibraryView*>(panelIn(view->libraryPanel())));
    EXPECT_TRUE(panelIn(view->routingPanel())->isVisible());
    // The spans are as before the change: fresh contents don't make the panels slide in again.
    EXPECT_EQ(span(view->libraryPanel()), std::pair(0, 300));
    EXPECT_EQ(span(view->routingPanel()), std::pair(308, 250));
}

// The look before lies over the new one and fades; clicks reach the new one.
TEST_F(ContentViewTest, ALookChangeDissolvesInPlace) {
    // The starting look is fixed because the test needs the stage first and the legacy column
    // second.
    scoped.defaults().set(UIPrefKey::kUIMode, std::string("korvalin"));
    const auto view = content(false);
    // A plain red stage, so a single pixel tells how much of it still shows. As a child widget it
    // paints its palette colour only with autoFillBackground on.
    view->setStageFactory([](LooperState&, Actions*, ViewTuningState*, std::function<void()>) {
        auto* stage = new QWidget;
        stage->setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::red);
        stage->setPalette(palette);
        return stage;
    });
    advance(*view, 0);
    const QPoint gap(600, 20); // between the header and the rows in the legacy look
    EXPECT_EQ(view->grab().toImage().pixelColor(gap), QColor(Qt::red));

    scoped.defaults().set(UIPrefKey::kUIMode, std::string("legacy"));
    advance(*view, 0);
    ASSERT_TRUE(view->legacyColumn());
    QPointer<FadeOutCover> fading;
    // The cover has no accessor used here, so it is looked up by type among the main area's direct
    // children.
    for (QObject* child : view->mainArea()->children())
        if (auto* cover = dynamic_cast<FadeOutCover*>(child)) fading = cover;
    ASSERT_TRUE(fading);
    EXPECT_EQ(view->grab().toImage().pixelColor(gap), QColor(Qt::red)) << "the stage still";
    // childAt() passes over widgets that are transparent to the mouse, so the hit must be the
    // column or something inside it even though the cover is painted on top.
    const QWidget* hit = view->mainArea()->childAt(gap);
    EXPECT_TRUE(hit == view->legacyColumn() || view->legacyColumn()->isAncestorOf(hit))
        << "the cover takes no clicks";

    advance(*view, ContentView::kLookChange / 2);
    EXPECT_GT(fading->opacity(), 0);
    EXPECT_LT(fading->opacity(), 0.5) << "eased out";
    const QColor between = view->grab().toImage().pixelColor(gap);
    // Blending red 255 over the column's 15 gives 15 + 240 × opacity, so an opacity of 0.25 would
    // give 75. The bounds 20 and 128 allow opacities from about 0.02 to 0.47.
    EXPECT_GT(between.red(), 20);
    EXPECT_LT(between.red(), 128);
    advance(*view, ContentView::kLookChange / 2);
    EXPECT_FALSE(fading);
    EXPECT_EQ(view->grab().toImage().pixelColor(gap), QColor(15, 15, 20)) << "the column alone";
}

// The other windows' contents take their real models already.
TEST_F(ContentViewTest, WindowContentsTakeTheirModels) {
    test::TempDir folder;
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
    // Building the library view must neither fill the clip list nor record a scan.
    EXPECT_TRUE(library.clips().get().empty());
    EXPECT_FALSE(library.lastScan().get());
}

} // namespace
} // namespace kr
