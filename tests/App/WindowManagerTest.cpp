/*
 * Builds the app in the test process and checks what its windows show: titles, sizes, remembered
 * frames, contents that follow app state, and the main window's overlays and sheet. An AppRig
 * comes first in the tests that start an app, because it supplies the defaults and config that app
 * reads. Windows are opened by id and then looked up through the window manager. What happens at
 * once is checked straight after the call, while results that arrive through the event loop are
 * awaited with pumpUntil. Two app objects in turn over one rig stand for a restart.
 */
#include "App/WindowManager.h"

#include "App/KorvalinApp.h"
#include "App/MainWindowContent.h"
#include "App/PluginWindowTitle.h"
#include "App/SceneWindow.h"
#include "AppRig.h"
#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Kit/ModeScopedHost.h"
#include "Kit/VXWhatsNewStore.h"
#include "Kit/VXWhatsNewView.h"
#include "Library/SessionSnapshots.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "Theme/VX.h"
#include "Views/Mapper/InputMapperView.h"

#include <QDialog>
#include <QLabel>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::AppRig;
using test::HeldWork;
using test::pumpUntil;

// The scene's own widget: inside the look's host when the content has one.
QWidget* sceneContent(const SceneWindow& window) {
    // A window without a host, such as "kerfin", falls through to its content. The pointer is good
    // only until the content is replaced, so callers ask again after a change.
    if (auto* host = dynamic_cast<ModeScopedHost*>(window.content())) return host->content();
    return window.content();
}

TEST(WindowManager, EachWindowHasItsTitleAndMinimumSize) {
    AppRig rig;
    KorvalinApp app;
    struct Case {
        const char* id;
        const char* title;
        QSize minimum;
        bool scoped;
    };
    const Case cases[] = {
        {"mixer", "Mixer", {300, 420}, true},
        {"kerfin", "Kerfin", {500, 200}, false},
        {"view-terminal", "Halcyx", {460, 300}, true},
        {"minimap", "Minimap", {420, 210}, true},
        {"fx-loops", "FX Loops", {400, 330}, true},
        {"input-mapper", "Input Mapping", {300, 100}, false},
        {"au-plugins", "AU Plugins", {420, 300}, true},
        {"shapes", "Shapes", {260, 380}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        app.openWindow(c.id);
        SceneWindow* window = app.windows().window(c.id);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), c.title);
        // The scene's minimum, grown only where the layout needs more in the look's fonts.
        const QWidget& content = *sceneContent(*window);
        // expandedTo takes the larger value per dimension: a minimum of 300x420 with a hint of
        // 320x400 gives 320x420.
        EXPECT_EQ(content.minimumSize(), c.minimum.expandedTo(content.minimumSizeHint()));
        EXPECT_EQ(dynamic_cast<ModeScopedHost*>(window->content()) != nullptr, c.scoped);
        window->close();
    }
    // The loop closed this window, so the first open shows it again and the second meets one
    // already open. The second must bring no new object and must leave it visible.
    app.openWindow("mixer");
    SceneWindow* mixer = app.windows().window("mixer");
    app.openWindow("mixer");
    EXPECT_EQ(app.windows().window("mixer"), mixer);
    EXPECT_TRUE(mixer->isVisible());
}

TEST(WindowManager, PluginEditorsAreTitledBySlotAndNotKept) {
    // The number in the key counts from zero and the title from one, so "inFx3" gives 4 and
    // "inFx-1" gives 0. One sign is accepted. A key with an unknown prefix, no number, a doubled
    // sign or a number too large to hold is its own title.
    const std::pair<const char*, const char*> titles[] = {
        {"inFx3", "Input FX 4"},   {"inst0", "Instrument 1"},
        {"outFx7", "Output FX 8"}, {"inFx-1", "Input FX 0"},
        {"inFx+2", "Input FX 3"},  {"outFx", "outFx"},
        {"inFxA", "inFxA"},        {"x7", "x7"},
        {"inFx+-1", "inFx+-1"},    {"inFx99999999999999999999", "inFx99999999999999999999"},
    };
    for (const auto& [key, title] : titles)
        EXPECT_EQ(pluginWindowTitle(key), title) << key;

    AppRig rig;
    KorvalinApp app;
    app.openWindow("au-plugin", "inFx3");
    SceneWindow* editor = app.windows().window("au-plugin", "inFx3");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), "Input FX 4");
    // A size unlike the 500x400 checked below, so a frame kept from this editor would show up in
    // the reopened one.
    editor->resize(800, 700);
    editor->close();
    // The closed editor leaves the manager only once events have run. Opening the same key before
    // that could find the old window again.
    ASSERT_TRUE(pumpUntil([&] { return !app.windows().window("au-plugin", "inFx3"); }));
    app.openWindow("au-plugin", "inFx3");
    EXPECT_EQ(app.windows().window("au-plugin", "inFx3")->size(), QSize(500, 400));
    // No key: an empty editor.
    app.openWindow("au-plugin");
    EXPECT_EQ(app.windows().window("au-plugin")->windowTitle(), "");
}

TEST(WindowManager, TheMapperReplacesItsNoteOnceTheBindingsExist) {
    AppRig rig;
    KorvalinApp app;
    app.openWindow("input-mapper");
    SceneWindow& window = *app.windows().window("input-mapper");
    auto* note = dynamic_cast<QLabel*>(window.content());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Input system not ready");

    ActionRegistry registry;
    BindingStore store(rig.folder());
    // One of the two is not enough: the note stays until the store is set as well. The content is
    // then another widget, so it is fetched anew and the earlier note pointer is not used again.
    app.actionRegistry = &registry;
    EXPECT_NE(dynamic_cast<QLabel*>(window.content()), nullptr);
    app.bindingStore = &store;
    EXPECT_NE(dynamic_cast<InputMapperView*>(sceneContent(window)), nullptr);
    EXPECT_EQ(sceneContent(window)->minimumSize(), sceneContent(window)->minimumSizeHint())
        << "no minimum of its own: what its layout needs";
    window.close();
}

TEST(WindowManager, FramesAreRememberedPerNameAndBadBytesAreIgnored) {
    AppRig rig;
    {
        // The block destroys the first app before the next one starts, so the size can only come
        // back through the rig's defaults.
        KorvalinApp app;
        app.openWindow("mixer");
        SceneWindow& mixer = *app.windows().window("mixer");
        EXPECT_EQ(mixer.size(), QSize(360, 640));
        mixer.resize(420, 700);
        mixer.close();
    }
    EXPECT_TRUE(rig.defaults().contains("windowFrame.Korvalin-mixer"));
    {
        KorvalinApp app;
        app.openWindow("mixer");
        EXPECT_EQ(app.windows().window("mixer")->size(), QSize(420, 700));
        app.windows().window("mixer")->close();
    }
    // Two kinds of bad value: one with characters outside base64, one made only of base64
    // characters but too short to hold a frame. They are written while no app is alive, so no
    // closing window can save over them.
    rig.defaults().set("windowFrame.Korvalin-mixer", std::string("%%% not base64"));
    rig.defaults().set("windowFrame.Korvalin-shapes", std::string("AAAA"));
    KorvalinApp app;
    app.openWindow("mixer");
    app.openWindow("shapes");
    EXPECT_EQ(app.windows().window("mixer")->size(), QSize(360, 640));
    SceneWindow& shapes = *app.windows().window("shapes");
    // The layout's minimum may exceed the default size: a minimum of 260x460 would turn 300x440
    // into 300x460.
    EXPECT_EQ(shapes.size(), QSize(300, 440).expandedTo(shapes.minimumSize()));
    app.windows().window("mixer")->close();
    app.windows().window("shapes")->close();
}

TEST(WindowManager, SettingsWindowsStoreOnlyTheirField) {
    AppRig rig([](KorvalinConfig& config) { config.bufferSize = 512; });
    KorvalinApp app;
    // The whole config is compared at the end, so a save that touched another field, such as the
    // buffer size set above, would fail the test.
    const KorvalinConfig before = KorvalinConfig::load();
    app.viewTuning.applyPreset(ViewTuningState::Preset::chunky);
    app.persistViewTuning();
    KorvalinConfig expected = before;
    expected.viewTuning = app.viewTuning.snapshot();
    // Without a real change, the comparison below would pass even if nothing had been saved.
    EXPECT_NE(expected.viewTuning, before.viewTuning);
    EXPECT_EQ(KorvalinConfig::load(), expected);
}

TEST(WindowManager, TheSamplerWindowSyncsWhileShown) {
    AppRig rig;
    KorvalinApp app;
    app.openWindow("kerfin");
    SceneWindow& window = *app.windows().window("kerfin");
    EXPECT_TRUE(app.kerfinOpening); // its engine is on the way
    EXPECT_TRUE(app.kerfinState.isSyncing());
    EXPECT_EQ(window.content()->palette().color(QPalette::Window),
              QColor::fromRgbF(0.06f, 0.06f, 0.08f));
    // Closed while the engine is still being made: the sync stops at once, yet the engine arrives
    // all the same.
    window.close();
    EXPECT_FALSE(app.kerfinState.isSyncing());
    ASSERT_TRUE(pumpUntil([&] { return app.kerfinState.engine() != nullptr; }));
    KerfinEngine* engine = app.kerfinState.engine();
    window.show(); // the engine stays, the sync starts anew
    EXPECT_TRUE(app.kerfinState.isSyncing());
    EXPECT_FALSE(app.kerfinOpening);
    EXPECT_EQ(app.kerfinState.engine(), engine);
    window.close();
}

TEST(MainWindow, StatusOverlayAndLookBackground) {
    AppRig rig;
    rig.defaults().set("uiMode", std::string("legacy"));
    KorvalinApp app;
    app.audioStatus = std::string("OPENING AUDIO…");
    MainWindowContent content(app);
    content.resize(800, 300);
    content.show();
    QLabel& status = *content.statusOverlay();
    EXPECT_TRUE(status.isVisible());
    // QRect puts its bottom at y + height - 1, so a label flush with the lower edge of a 300-high
    // window ends at row 299.
    EXPECT_EQ(status.geometry().bottomLeft(), QPoint(0, 299));
    EXPECT_TRUE(status.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(content.palette().color(QPalette::Window), QColor::fromRgbF(0.06f, 0.06f, 0.08f));
    const QImage legacy = content.grab().toImage();
    // The background's 0.06 is about 15 of 255, and the tenth of it that shows through is about
    // 1.5, hence at most 2.
    EXPECT_LE(legacy.pixelColor(2, 297).red(), 2); // black at 0.9 over the background
    // Left of the legacy column's header, in its 8-pt margin.
    EXPECT_EQ(legacy.pixel(3, 10), QColor::fromRgbF(0.06f, 0.06f, 0.08f).rgb());

    // The content already on screen must follow the new value; it is not built again.
    rig.defaults().set("uiMode", std::string("korvalin"));
    EXPECT_EQ(content.palette().color(QPalette::Window), VX::bg);
    EXPECT_EQ(status.font().family(), VX::textFont(13, VXWeight::regular).family());
    app.audioStatus = std::nullopt;
    EXPECT_FALSE(status.isVisible());
}

TEST(MainWindow, WhileTheSnapshotStoreWorksTheRootTakesNoInput) {
    AppRig rig;
    // Holds the store's work until the test runs it, so the busy state lasts long enough to be
    // looked at.
    HeldWork snapshotWork;
    KorvalinApp app({.snapshotWork = snapshotWork.runner()});
    ASSERT_TRUE(AppRig::started(app));
    MainWindowContent content(app);
    content.resize(800, 300);
    content.show();
    EXPECT_FALSE(content.busyPanel()->isVisible());

    app.snapshots().perform(false);
    ASSERT_TRUE(app.snapshots().busy().get());
    EXPECT_FALSE(content.root()->isEnabled());
    EXPECT_TRUE(content.busyPanel()->isVisible());
    EXPECT_EQ(content.busyPanel()->text(), "SAVING SESSION…");
    EXPECT_EQ(content.busyPanel()->geometry().center(), content.rect().center());
    app.hotSwapAudioDevices(); // a device change waits for the store
    EXPECT_TRUE(app.pendingAudioChange);

    // Held jobs are run one per turn, with events handled in between, until the store reports that
    // it is idle. The count is checked first because a turn may find no job waiting.
    ASSERT_TRUE(pumpUntil([&] {
        if (snapshotWork.count() > 0) snapshotWork.runNext();
        return !app.snapshots().busy().get();
    }));
    EXPECT_TRUE(content.root()->isEnabled());
    EXPECT_FALSE(content.busyPanel()->isVisible());
}

// The release-notes sheet over a window, if one is on screen.
QDialog* shownSheet(const QWidget& window) {
    // The search covers all descendants and also finds hidden dialogs, so being visible is what
    // counts.
    for (auto* dialog : window.findChildren<QDialog*>())
        if (dialog->isVisible()) return dialog;
    return nullptr;
}

TEST(MainWindow, ReleaseNotesWaitForTheLooperAndGiveWayToRecording) {
    AppRig rig; // its "config.json" reads as an earlier install: this version's notes wait
    KorvalinApp app;
    app.openWindow("korvalin");
    const SceneWindow& window = *app.windows().window("korvalin");
    ASSERT_TRUE(app.whatsNew().pending.get());
    EXPECT_EQ(shownSheet(window), nullptr); // start-up has not made the commands yet

    // The sheet needs both: no audio work under way and live inputs.
    ASSERT_TRUE(pumpUntil([&] { return !app.audioWork && AppRig::inputsLive(app); }));
    ASSERT_NE(shownSheet(window), nullptr);
    EXPECT_TRUE(shownSheet(window)->findChild<VXWhatsNewView*>());

    app.actions.get()->recToggle();
    ASSERT_TRUE(pumpUntil([&] { return app.looperState->isRecording.get(); }));
    EXPECT_EQ(shownSheet(window), nullptr);
    EXPECT_TRUE(app.whatsNew().pending.get()); // withdrawn, not seen

    // The second toggle ends the recording. As the notes are still pending, the sheet comes back
    // without being asked for.
    app.actions.get()->recToggle();
    ASSERT_TRUE(pumpUntil([&] { return !app.looperState->isRecording.get(); }));
    EXPECT_NE(shownSheet(window), nullptr);
}

} // namespace
} // namespace kr
