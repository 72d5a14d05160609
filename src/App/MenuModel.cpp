/*
 * Builds the whole menu bar as plain data from the application's current values, with the closures
 * that act when items are chosen. menus() reads the observables once, so its result is a snapshot:
 * checks, titles and device lists stay as they were until it is called again. watch() is the other
 * half: it subscribes to the values those builders read, so a caller can learn when a snapshot is
 * out of date. The closures reach the application, the stores and this MenuCommands by reference
 * or pointer, so items must not be run after those are gone.
 */
#include "App/MenuModel.h"

#include "App/KorvalinApp.h"
#include "App/MenuCommands.h"
#include "MIDI/MIDIController.h"
#include "State/Actions.h"
#include "State/LANBroadcastStore.h"
#include "State/LooperState.h"
#include "State/UIPrefKey.h"
#include "Views/Help/ProductHelpLink.h"

#include <utility>

namespace kr {

namespace {

using Kind = MenuItem::Kind;

// The sizes on offer, in frames. A current size outside the list, say 480, leaves every entry
// unmarked.
constexpr uint32_t kBufferSizes[] = {32, 64, 128, 256, 512, 1024};

struct TapeLength {
    // Compared with the state by exact equality, so a current length of 90 marks no entry.
    double seconds;
    const char* title;
};
constexpr TapeLength kTapeLengths[] = {
    {30, "30 seconds"}, {60, "60 seconds"},  {120, "2 minutes"},
    {300, "5 minutes"}, {600, "10 minutes"},
};

struct TriggerMode {
    // Compared with the state's trigger mode cast to a number, and handed to Actions as it stands:
    // a current value of 1 puts the check on "Hold (gate)".
    int64_t mode;
    const char* title;
};
constexpr TriggerMode kTriggerModes[] = {
    {0, "Normal"}, {1, "Hold (gate)"}, {2, "Persistent (return)"}};

// The window items of the View menu; "Library Panel (L)" goes before the last.
struct WindowItem {
    const char* title;
    // The name handed to openWindow(); the title is only what the menu shows.
    const char* id;
    const char* shortcut;
};
// clang-format off
constexpr WindowItem kWindowItems[] = {
    {"Korvalin", "korvalin",      ""},
    {"Kerfin",   "kerfin",        ""},
    {"Mixer",    "mixer",         ""},
    {"Minimap",  "minimap",       ""},
    {"Halcyx",   "view-terminal", "Ctrl+Shift+V"},
    {"FX Loops", "fx-loops",      ""},
    {"AU Plugins", "au-plugins",  "Ctrl+U"},
    {"Shapes",   "shapes",        ""},
};
// clang-format on
constexpr WindowItem kInputMapping{"Input Mapping", "input-mapper", "Ctrl+Shift+I"};

const char* lookTitle(UIMode mode) {
    return mode == UIMode::legacy ? "Legacy" : "Korvalin";
}

MenuItem command(std::string title, std::function<void()> run, std::string shortcut = {}) {
    return {.kind = Kind::command,
            .title = std::move(title),
            .shortcut = std::move(shortcut),
            .run = std::move(run)};
}

// A push item whose title carries the check prefix while `on`.
MenuItem marked(bool on, const std::string& title, std::function<void()> run,
                std::string shortcut = {}) {
    return command(on ? MenuCommands::kCheck + title : title, std::move(run), std::move(shortcut));
}

MenuItem caption(std::string title) {
    return {.kind = Kind::caption, .title = std::move(title), .enabled = false};
}

MenuItem separator() {
    return {.kind = Kind::separator};
}

// Runs `call` with the target while it exists; nothing before.
template <class T, class F> std::function<void()> guarded(const Observable<T*>& target, F call) {
    // Captures the observable and not the pointer it holds, so a menu built before start-up works
    // once the target is set, without being rebuilt. The observable must outlive the item.
    return [&target, call] {
        if (T* object = target.get()) call(*object);
    };
}

// Reads the value when the item is chosen, not when the menu was built, so an outdated check
// cannot make it write back the current value.
void flip(DefaultsValue<bool>& value) {
    value.set(!value.get());
}

} // namespace

std::vector<Menu> MenuCommands::menus() {
    return {applicationMenu(), audioMenu(),  optionsMenu(), tapeMenu(),
            viewMenu(),        windowMenu(), helpMenu()};
}

Menu MenuCommands::applicationMenu() {
    return {"Korvalin",
            {command(
                "Quit Korvalin", [this] { quit(); }, "Ctrl+Q")}};
}

Menu MenuCommands::audioMenu() {
    const LooperState& state = *app_.looperState;
    LANBroadcastStore& broadcast = app_.lanBroadcast();
    Menu menu{"Audio", {}};
    auto& items = menu.items;
    // Carries its state in `on`, where the other settings put a check prefix into the title. The
    // closure reads the store again when run, so it inverts the value of that moment.
    items.push_back({.kind = Kind::toggle,
                     .title = "Broadcast Output · Skyrra",
                     .on = broadcast.enabled().get(),
                     .run = [&broadcast] { broadcast.setEnabled(!broadcast.enabled().get()); }});
    items.push_back(
        {.kind = Kind::status, .title = broadcast.statusLine().get(), .enabled = false});
    items.push_back(separator());
    items.push_back(caption("Buffer Size"));
    // With 256 current, the fourth entry gets the check prefix and the rest are bare numbers;
    // choosing 512 calls setBufferSize(512).
    for (const uint32_t frames : kBufferSizes)
        items.push_back(marked(state.bufferSize.get() == frames, std::to_string(frames),
                               [this, frames] { setBufferSize(frames); }));
    items.push_back(separator());
    items.push_back(marked(state.linearInterp.get(), "Linear Interp (2x)",
                           guarded(app_.actions, [](Actions& a) { a.toggleLinearInterp(); }),
                           "Ctrl+L"));
    items.push_back(
        marked(state.export16Bit.get(), "Export 16-bit", [this] { toggleExport16Bit(); }));
    items.push_back(marked(state.cleanStack.get(), "Clean Stack",
                           guarded(app_.actions, [](Actions& a) { a.toggleCleanStack(); })));
    items.push_back(marked(state.autoLoopOnFirstRecord.get(), "Auto-Loop on First Record",
                           [this] { toggleAutoLoop(); }));
    items.push_back(separator());
    items.push_back(marked(state.busInputEnabled.get(), "Halcyx Bus",
                           guarded(app_.actions, [](Actions& a) { a.toggleBusInput(); })));
    items.push_back(separator());
    // The key in brackets is only part of the title: `shortcut` stays empty, so this item claims
    // no key.
    items.push_back(marked(app_.showInputRouting.get(), "Input Routing Panel (⌘⇧R)",
                           [&app = app_] { flip(app.showInputRouting); }));
    return menu;
}

Menu MenuCommands::optionsMenu() {
    const LooperState& state = *app_.looperState;
    Menu menu{"Options", {}};
    auto& items = menu.items;
    items.push_back(
        marked(state.midiLearnActive.get(), "MIDI Learn",
               guarded(app_.midiController, [](MIDIController& midi) { midi.toggleLearnMode(); })));
    items.push_back(separator());

    items.push_back(caption("MCU Input"));
    // An optional name: empty marks "All Sources", otherwise the source of equal name is marked. A
    // chosen device that is no longer in the list leaves the whole group unmarked.
    const auto& input = state.mcuInputName.get();
    items.push_back(marked(!input, "All Sources", [this] { selectMCUInput(std::nullopt); }));
    // Each closure copies its source name, since the list in the state may change while the menu
    // exists.
    for (const std::string& source : state.midiSources.get())
        items.push_back(
            marked(input == source, source, [this, source] { selectMCUInput(source); }));
    items.push_back(separator());

    items.push_back(caption("MCU Output"));
    const auto& output = state.mcuOutputName.get();
    auto chooseOutput = [this](std::optional<std::string> name) {
        return guarded(app_.midiController,
                       [name](MIDIController& midi) { midi.setMCUOutput(name); });
    };
    items.push_back(marked(!output, "None", chooseOutput(std::nullopt)));
    for (const std::string& destination : state.midiDestinations.get())
        items.push_back(marked(output == destination, destination, chooseOutput(destination)));
    items.push_back(separator());

    items.push_back(caption("Section Trigger Mode"));
    const auto current = static_cast<int64_t>(state.midiTriggerMode.get());
    for (const auto& [mode, title] : kTriggerModes)
        items.push_back(marked(current == mode, title, guarded(app_.actions, [mode](Actions& a) {
                                   a.setMidiTriggerMode(mode);
                               })));
    items.push_back(separator());

    items.push_back(caption("OSC Out (TouchDesigner)"));
    // Host and port are part of the title, which is why watch() follows both.
    items.push_back(marked(state.oscOutEnabled.get(),
                           "Broadcast to " + state.oscOutHost.get() + ":" +
                               std::to_string(state.oscOutPort.get()),
                           [this] { toggleOSCOut(); }));
    return menu;
}

Menu MenuCommands::tapeMenu() {
    const double current = app_.looperState->tapeLengthSeconds.get();
    Menu menu{"Tape", {}};
    auto& items = menu.items;
    for (const auto& [seconds, title] : kTapeLengths)
        items.push_back(
            marked(current == seconds, title, [this, seconds] { setTapeLength(seconds); }));
    items.push_back(separator());
    items.push_back(command(
        "Save to Disk…", [&app = app_] { app.saveToDisk(); }, "Ctrl+S"));
    items.push_back(command(
        "Export to Kerfin", [&app = app_] { app.exportToKerfin(); }, "Ctrl+T"));
    items.push_back(separator());
    items.push_back(caption("Restart required after change"));
    return menu;
}

Menu MenuCommands::viewMenu() {
    KorvalinApp& app = app_;
    auto open = [&app](const WindowItem& item) {
        return command(
            item.title, [&app, id = std::string(item.id)] { app.openWindow(id); }, item.shortcut);
    };
    Menu menu{"View", {}};
    for (const WindowItem& item : kWindowItems)
        menu.items.push_back(open(item));
    // Flips a stored flag where its neighbours open a window, hence the check prefix and its place
    // outside the table.
    menu.items.push_back(marked(app.showLibraryPanel.get(), "Library Panel (L)",
                                [&app] { flip(app.showLibraryPanel); }));
    menu.items.push_back(open(kInputMapping));
    return menu;
}

Menu MenuCommands::windowMenu() {
    KorvalinApp& app = app_;
    // Resolved once from the stored text, then used both for the check under "Mode" and for
    // enabling the strip item.
    const UIMode look = UIPrefKey::resolveMode(app.uiMode.get());
    MenuItem mode{.kind = Kind::submenu, .title = "Mode"};
    for (const UIMode choice : kAllUIModes)
        mode.items.push_back(marked(look == choice, lookTitle(choice), [&app, choice] {
            app.uiMode.set(std::string(rawValue(choice)));
        }));
    mode.items.push_back(separator());
    MenuItem strip = marked(app.showTransportStrip.get(), "Transport Strip (B)",
                            [&app] { flip(app.showTransportStrip); });
    // In the legacy look the title still shows the stored flag; the item is just not enabled
    // there.
    strip.enabled = look == UIMode::korvalin;
    mode.items.push_back(std::move(strip));
    return {"Window", {std::move(mode), separator()}};
}

Menu MenuCommands::helpMenu() {
    // The hook is copied into the closure, and an empty one makes the item do nothing.
    return {"Help", {command("Korvalin Help", [open = hooks_.openAddress] {
                if (open) open(ProductHelpLink::kHelpAddress);
            })}};
}

// Must cover what the builders above read: a value newly shown in a menu needs its own add() here,
// or its change would leave the menus stale. `changed` gets no argument, so it cannot tell which
// value changed and has to treat the whole model as outdated.
std::vector<Subscription> MenuCommands::watch(const std::function<void()>& changed) const {
    const LooperState& s = *app_.looperState;
    const LANBroadcastStore& broadcast = app_.lanBroadcast();
    auto any = [changed](const auto&) { changed(); };
    std::vector<Subscription> watching;
    auto add = [&](const auto& value) { watching.push_back(value.subscribe(any)); };
    add(s.bufferSize);
    add(s.linearInterp);
    add(s.export16Bit);
    add(s.cleanStack);
    add(s.busInputEnabled);
    add(s.autoLoopOnFirstRecord);
    add(s.midiLearnActive);
    add(s.oscOutEnabled);
    add(s.mcuInputName);
    add(s.mcuOutputName);
    add(s.midiSources);
    add(s.midiDestinations);
    add(s.midiTriggerMode);
    add(s.oscOutHost);
    add(s.oscOutPort);
    add(s.tapeLengthSeconds);
    add(broadcast.enabled());
    add(broadcast.statusLine());
    add(app_.showInputRouting);
    add(app_.showLibraryPanel);
    add(app_.uiMode);
    add(app_.showTransportStrip);
    return watching;
}

} // namespace kr
