/*
 * Makes the application's windows on demand and brings existing ones to the front. The fixed
 * windows come from a table, are made once and are kept in singles_; plug-in editors are made per
 * slot key, are kept in editors_ and delete themselves on close. The content of windows that
 * depend on start-up is built again whenever one of the values they follow changes, so such a
 * window can be opened before the engine is up.
 */
#include "App/WindowManager.h"

#include "App/KorvalinApp.h"
#include "App/MainMenuBar.h"
#include "App/MainWindowContent.h"
#include "App/PluginWindowTitle.h"
#include "App/SceneWindow.h"
#include "App/WindowBackground.h"
#include "App/WindowFrameMemory.h"
#include "Kit/ModeScopedHost.h"
#include "Kit/VXWhatsNewPresenter.h"
#include "Platform/Qt/TiedSubscription.h"
#include "State/LooperState.h"
#include "Views/Controls/WindowMinimum.h"
#include "Views/Kerfin/KerfinView.h"
#include "Views/Mapper/InputMapperView.h"
#include "Views/Minimap/MinimapPanelView.h"
#include "Views/Mixer/MixerView.h"
#include "Views/Plugins/AUHostView.h"
#include "Views/Plugins/AUPluginWindowView.h"
#include "Views/Plugins/FXLoopsView.h"
#include "Views/Shapes/ShapesView.h"
#include "Views/Terminal/ViewTerminalView.h"

#include <QLabel>

namespace kr {

// One row of the window table. The rows are static, so the callbacks made in make() may keep
// references to them.
struct WindowManager::Scene {
    const char* id;
    const char* title;
    QSize defaultSize;
    QSize minimumSize;
    // The content starts afresh when the look changes.
    bool lookScoped;
    // The name under which the geometry is stored; with another name the window no longer finds
    // its saved frame.
    const char* frameName;
    // The content shows the command controller, the plug-in host or the bindings.
    bool followsStartUp;
};

namespace {

using Scene = WindowManager::Scene;

// clang-format off
const Scene kScenes[] = {
    {"korvalin",      "Korvalin",      {700, 250}, {0, 0},     false, "Korvalin-main",         false},
    {"mixer",         "Mixer",         {360, 640}, {300, 420}, true,  "Korvalin-mixer",        true},
    {"kerfin",        "Kerfin",        {780, 250}, {500, 200}, false, "Korvalin-kerfin",       false},
    {"view-terminal", "Halcyx",        {520, 360}, {460, 300}, true,  "Korvalin-terminal",     false},
    {"minimap",       "Minimap",       {560, 240}, {420, 210}, true,  "Korvalin-minimap",      false},
    {"fx-loops",      "FX Loops",      {440, 350}, {400, 330}, true,  "Korvalin-fxloops",      true},
    {"input-mapper",  "Input Mapping", {900, 600}, {0, 0},     true,  "Korvalin-input-mapper", true},
    {"au-plugins",    "AU Plugins",    {460, 380}, {420, 300}, true,  "Korvalin-auplugins",    true},
    {"shapes",        "Shapes",        {300, 440}, {260, 380}, true,  "Korvalin-shapes",       false},
};
// clang-format on

constexpr QSize kEditorSize{500, 400};
// The size of the note that stands in for the mapper; the mapper's own row has no minimum.
constexpr QSize kMapperFallbackMinimum{300, 100};

// Gives null for an id without a row, and open() then does nothing. "au-plugin" has no row, as its
// windows are made by makeEditor.
const Scene* findScene(const std::string& id) {
    for (const Scene& scene : kScenes)
        if (id == scene.id) return &scene;
    return nullptr;
}

} // namespace

WindowManager::WindowManager(KorvalinApp& app) : app_(app) {
}

WindowManager::~WindowManager() {
    // Open editors have no owner in this class other than themselves, so they are deleted here.
    // The windows in singles_ go with their unique pointers.
    for (auto& [key, editor] : editors_)
        delete editor.data();
}

SceneWindow* WindowManager::window(const std::string& id,
                                   const std::optional<std::string>& value) const {
    if (id == "au-plugin") {
        // A missing value is looked up under the empty key, the same one makeEditor stores it
        // under.
        const auto found = editors_.find(value.value_or(""));
        return found == editors_.end() ? nullptr : found->second.data();
    }
    const auto found = singles_.find(id);
    return found == singles_.end() ? nullptr : found->second.get();
}

void WindowManager::open(const std::string& id, const std::optional<std::string>& value) {
    SceneWindow* window = this->window(id, value);
    if (!window) {
        if (id == "au-plugin")
            window = makeEditor(value);
        else if (const Scene* scene = findScene(id))
            window = make(*scene);
        else
            return;
    }
    // Runs for new and existing windows alike, so opening a window twice raises the first one.
    window->show();
    window->raise();
    window->activateWindow();
}

SceneWindow* WindowManager::make(const Scene& scene) {
    auto made = std::make_unique<SceneWindow>(scene.title, scene.defaultSize);
    SceneWindow& window = *made;
    // Moving the pointer into the map does not move the window, so the reference taken above stays
    // valid.
    singles_[scene.id] = std::move(made);
    const std::string id = scene.id;
    if (id == "input-mapper") {
        // The mapper may have only a note to show yet, so showInputMapper decides itself when the
        // stored frame is restored.
        showInputMapper(window);
    } else {
        window.setContent(content(scene));
        rememberWindowFrame(window, scene.frameName);
    }
    if (scene.followsStartUp) {
        // Called whenever one of the four values below changes. They are set at different moments,
        // so early builds may find some of them null. The subscriptions are tied to the window
        // that the callback refers to.
        auto rebuild = [this, &window, &scene] {
            if (std::string(scene.id) == "input-mapper")
                showInputMapper(window);
            else
                window.setContent(content(scene));
        };
        tieSubscription(window, app_.actions.subscribe([rebuild](auto) { rebuild(); }));
        tieSubscription(window, app_.pluginHost.subscribe([rebuild](auto) { rebuild(); }));
        tieSubscription(window, app_.actionRegistry.subscribe([rebuild](auto) { rebuild(); }));
        tieSubscription(window, app_.bindingStore.subscribe([rebuild](auto) { rebuild(); }));
    }
    if (id == "korvalin") {
        // Made before start-up writes "config.json", which the store's probe
        // for an earlier install looks for.
        showWhatsNew(window);
        window.setMenuBar(
            new MainMenuBar(std::make_unique<MenuCommands>(app_, MainMenuBar::desktopHooks())));
        app_.setPanelWindow(&window);
        // Showing the main window starts the audio. bootstrap ignores repeated calls while it is
        // running or an engine exists.
        window.onShow = [&app = app_] { app.bootstrap(); };
        window.onClose = [&app = app_] { app.shutdown(); };
    } else if (id == "kerfin") {
        // Syncing runs only while the window is visible: hiding stops it, and the next show starts
        // it again.
        window.onShow = [&app = app_] {
            app.startKerfinEngine();
            app.kerfinState.startSync();
        };
        window.onHide = [&app = app_] { app.kerfinState.stopSync(); };
    }
    return &window;
}

// Release notes over the main window while the looper is up and not recording.
void WindowManager::showWhatsNew(SceneWindow& window) {
    auto* presenter = new VXWhatsNewPresenter(window, app_.whatsNew(), QStringLiteral("KORVALIN"));
    // The window becomes the parent and deletes the presenter with itself.
    presenter->setParent(&window);
    auto update = [this, presenter] {
        // actions is null until start-up publishes it, so a window opened before that does not
        // show the notes yet.
        presenter->setReady(app_.actions.get() && !app_.looperState->isRecording.get());
    };
    tieSubscription(*presenter, app_.actions.subscribe([update](auto) { update(); }));
    tieSubscription(*presenter,
                    app_.looperState->isRecording.subscribe([update](auto) { update(); }));
    update();
}

// The mapper once the registry and the bindings exist; until then a note.
void WindowManager::showInputMapper(SceneWindow& window) {
    // The mapper's content dereferences both pointers, so one of them alone is not enough. The
    // subscriptions in make() call this again when either is set.
    if (!app_.actionRegistry.get() || !app_.bindingStore.get()) {
        auto* note = new QLabel(QStringLiteral("Input system not ready"));
        note->setAlignment(Qt::AlignCenter);
        note->setForegroundRole(QPalette::PlaceholderText);
        note->setMinimumSize(kMapperFallbackMinimum);
        window.setContent(note);
        return;
    }
    window.setContent(content(*findScene("input-mapper")));
    // exchange returns the old value, so the frame is restored on the first real build only. A
    // second call would add another saver and put the window back to its stored frame.
    if (!std::exchange(mapperFrameRemembered_, true))
        rememberWindowFrame(window, "Korvalin-input-mapper");
}

// Returns a newly built widget on each call. The builders read pointers such as app.actions when
// they run, not when they are made, so a later rebuild picks up the current values.
QWidget* WindowManager::content(const Scene& scene) {
    const std::string id = scene.id;
    KorvalinApp& app = app_;
    const QSize minimum = scene.minimumSize;
    std::function<QWidget*()> build;
    // The main window's minimum follows its side panels; its content keeps it.
    if (id == "korvalin") return new MainWindowContent(app);
    if (id == "mixer") {
        build = [&app] {
            return new MixerView(
                *app.looperState, app.viewTuning, app.actions.get(),
                [&app](const std::string& target) { app.setMidiLearnTarget(target); });
        };
    } else if (id == "kerfin") {
        build = [&app] {
            auto* view = new KerfinView(
                app.kerfinState, app.viewTuning,
                [&app](int64_t index) {
                    app.kerfinState.triggerSection(index, std::nullopt, 1.0f);
                },
                [&app] { app.kerfinState.stopAll(); },
                [&app] { app.kerfinState.multiplyDivisions(); },
                [&app] { app.kerfinState.divideDivisions(); });
            fillBackground(*view, kLegacyBackground);
            return view;
        };
    } else if (id == "view-terminal") {
        build = [&app] {
            return new ViewTerminalView(app.viewTuning, [&app] { app.persistViewTuning(); });
        };
    } else if (id == "minimap") {
        build = [&app] {
            return new MinimapPanelView(*app.looperState, app.kerfinState, app.viewTuning);
        };
    } else if (id == "fx-loops") {
        build = [&app] {
            return new FXLoopsView(*app.looperState, app.viewTuning, app.actions.get(),
                                   app.pluginHost.get(),
                                   [&app](const std::string& id, const std::string& value) {
                                       app.openWindow(id, value);
                                   });
        };
    } else if (id == "input-mapper") {
        build = [&app] {
            return new InputMapperView(*app.actionRegistry.get(), *app.bindingStore.get(),
                                       app.inputMonitor);
        };
    } else if (id == "au-plugins") {
        build = [&app] {
            return new AUHostView(*app.looperState, app.actions.get(), app.pluginHost.get(),
                                  [&app](const std::string& id, const std::string& value) {
                                      app.openWindow(id, value);
                                  });
        };
    } else {
        // Takes each id not named above, which in the present table is only "shapes". A new row
        // needs a branch of its own, or its window would show the shapes.
        build = [&app] { return new ShapesView(app.shapesState, [&app] { app.persistShapes(); }); };
    }
    // Holds copies of the builder and the minimum because a host may call it long after this
    // method has returned. The minimum is set again on each widget it builds.
    auto sized = [build, minimum] {
        QWidget* widget = build();
        setWindowMinimum(*widget, minimum);
        return widget;
    };
    // The host gets the builder rather than a widget, so that it can build the content afresh when
    // the look changes.
    if (scene.lookScoped) return new ModeScopedHost(sized);
    return sized();
}

SceneWindow* WindowManager::makeEditor(const std::optional<std::string>& slotKey) {
    auto* window = new SceneWindow(QString::fromStdString(pluginWindowTitle(slotKey.value_or(""))),
                                   kEditorSize);
    // The window deletes itself when closed, so nothing may own it through a unique pointer.
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto build = [this, slotKey]() -> QWidget* {
        // Without a slot key there is no plug-in to show, and the window stays empty.
        if (!slotKey) return new QWidget;
        return new AUPluginWindowView(*slotKey, app_.pluginHost.get());
    };
    window->setContent(build());
    // An editor opened before the host exists is built with a null host and built again when one
    // is published. The subscription is tied to the window, as the callback uses its pointer.
    tieSubscription(*window, app_.pluginHost.subscribe(
                                 [window, build](AUPluginHost*) { window->setContent(build()); }));
    // Replaces the entry of an earlier editor for the same slot that has been closed.
    editors_[slotKey.value_or("")] = window;
    return window;
}

} // namespace kr
