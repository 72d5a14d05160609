#include "App/KeyEventMonitor.h"

#include "App/EditableText.h"
#include "App/MenuShortcut.h"
#include "Input/InputChordMap.h"
#include "Input/InputMonitor.h"
#include "Input/KeyNaming.h"
#include "Kerfin/KerfinState.h"
#include "Library/SessionSnapshots.h"
#include "MIDI/MIDIController.h"
#include "Platform/Qt/QtKeyEventAdapter.h"
#include "State/LooperState.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>

namespace kr {

namespace {

bool holds(const std::vector<std::string>& keys, std::string_view key) {
    return std::ranges::find(keys, key) != keys.end();
}

} // namespace

KeyEventMonitor::KeyEventMonitor(SessionSnapshots& snapshots,
                                 std::shared_ptr<InputChordMap> chordMap,
                                 InputMonitor& inputMonitor, KerfinState& kerfinState,
                                 LooperState& looperState, std::weak_ptr<MIDIController> midi)
    : snapshots_(snapshots), chordMap_(std::move(chordMap)), inputMonitor_(inputMonitor),
      kerfinState_(kerfinState), looperState_(looperState), midi_(std::move(midi)),
      adapter_(std::make_unique<QtKeyEventAdapter>()) {
    // The adapter reads the keymap again when the layout changes.
    qApp->installEventFilter(adapter_.get());
    qApp->installEventFilter(this);
}

KeyEventMonitor::~KeyEventMonitor() = default;

const std::map<std::string, std::string>& KeyEventMonitor::learnTargetByKey() {
    static const std::map<std::string, std::string> table = {
        {"space", "playStop"}, {"r", "recToggle"},  {"w", "rewind"},          {"d", "revToggle"},
        {"f", "speedHalf"},    {"g", "refExtend"},  {"c", "clear"},           {"[", "loopSetIn"},
        {"]", "loopSetOut"},   {"/", "loopToggle"}, {"o", "overwriteToggle"}, {"y", "chew"},
        {"h", "eat"},          {"p", "popRef"},     {"=", "divMultiply"},     {"-", "divDivide"},
        {"t", "kerfin"},
    };
    return table;
}

std::string KeyEventMonitor::contextForTitle(const QString& title) {
    if (title == "Kerfin") return "kerfin";
    for (const char* panel : {"Mixer", "Minimap", "FX Loops", "Shapes", "Input Mapping"})
        if (title == panel) return "other";
    return "main";
}

bool KeyEventMonitor::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    if (!watched->isWidgetType() || handedOn(watched, event)) return false;
    auto& key = static_cast<QKeyEvent&>(*event);
    // Qt asks again about shortcuts for a press it did not get from the
    // window system; the press keeps the answer given to the first question.
    bool swallow = false;
    if (type != QEvent::KeyRelease && decided_ && decided_->key == key.key() &&
        decided_->timestamp == key.timestamp()) {
        swallow = decided_->swallow;
        if (type == QEvent::KeyPress) decided_.reset();
    } else {
        swallow = decide(static_cast<QWidget&>(*watched), key);
        if (type == QEvent::ShortcutOverride)
            decided_ = Decided{key.key(), key.timestamp(), swallow};
    }
    // An accepted override keeps the menus' shortcuts from firing.
    if (swallow) event->accept();
    return swallow;
}

// A hand-over is the same event object, so its address tells it apart.
bool KeyEventMonitor::handedOn(QObject* receiver, const QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(receiver);
    const bool handed =
        event == lastEvent_ && lastReceiver_ && widget && lastReceiver_->parentWidget() == widget;
    lastEvent_ = event;
    lastReceiver_ = widget;
    return handed;
}

bool KeyEventMonitor::decide(QWidget& receiver, const QKeyEvent& event) {
    if (snapshots_.busy().get()) return true;
    QWidget* window = receiver.window();
    if (!window) window = QApplication::activeWindow();
    const QString title = window ? window->windowTitle() : QString();
    if (title == "Halcyx") return false;
    if (window && isEditableText(window->focusWidget())) return false;

    const KeyEventInfo info = adapter_->info(event);
    chordMap_->syncModifiers(activeModifiers(info.modifierFlags));
    const Kind kind = info.isModifierChange                ? Kind::flagsChanged
                      : event.type() == QEvent::KeyRelease ? Kind::keyUp
                                                           : Kind::keyDown;
    const std::optional<std::string> name = keyString(info);
    const auto origin = info.isAutoRepeat ? InputChordMap::KeyOrigin::keyboardRepeat
                                          : InputChordMap::KeyOrigin::keyboard;
    // A held key that the X server repeats without marking it arrives as a
    // release and a press of the same key at once. The chord map joins such a
    // pair by the key and by the toolkit's stamps, not by when the events reach
    // this thread: a main thread that ran late must not take a real release and
    // the next real press for one held key.
    const InputChordMap::EventTime at =
        info.timestamp ? InputChordMap::EventTime(std::chrono::milliseconds(info.timestamp))
                       : std::nullopt;
    if (kind != Kind::flagsChanged &&
        inputMonitor_.monitoredSource.get() == BindingSource::keyboard) {
        // A release the toolkit marked as a repeat: the key is still down.
        if (kind == Kind::keyUp && info.isAutoRepeat) return false;
        if (kind == Kind::keyDown && closesWatch(event)) return true;
        if (!name) return true;
        // A key pressed before the watch began (the one that opened the
        // window) must not stay held, or its next press counts as a repeat;
        // the strip did not see it go down, so it does not show it come up.
        if (kind == Kind::keyUp && holds(chordMap_->heldKeys(), *name)) {
            chordMap_->keyUp(*name, origin, at);
            return true;
        }
        inputMonitor_.pushKeyboard({.chord = watchedChord(*name, kind, info.modifierFlags),
                                    .pressed = kind == Kind::keyDown,
                                    .timestamp = std::chrono::system_clock::now()});
        return true;
    }
    switch (kind) {
    case Kind::keyDown: {
        if (!name) return false;
        const std::string context = contextForTitle(title);
        const bool repeat = info.isAutoRepeat || holds(chordMap_->heldKeys(), *name);
        const bool claimed = keyDown(*name, context, origin, at);
        if (!claimed && !repeat && context == "main") runMenuItem(window, event);
        return claimed || context != "other";
    }
    case Kind::keyUp:
        if (!name) return false;
        watchedPresses_.erase(*name); // pressed while watched, released after
        return chordMap_->keyUp(*name, origin, at);
    case Kind::flagsChanged:
        return false;
    }
    return false;
}

// The watch holds every key of every window, and a desktop without a window
// manager offers no close button: the platform's cancel and close keys close
// the mapping window from anywhere. A capture armed for the keyboard takes
// them as it takes any key.
bool KeyEventMonitor::closesWatch(const QKeyEvent& event) {
    if (inputMonitor_.captureSource.get() == BindingSource::keyboard) return false;
    if (!event.matches(QKeySequence::Cancel) && !event.matches(QKeySequence::Close)) return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    // The capture sheet bears the same title but has a parent.
    const auto mapper = std::ranges::find_if(windows, [](const QWidget* window) {
        return !window->parentWidget() && window->isVisible() &&
               window->windowTitle() == QLatin1String("Input Mapping");
    });
    if (mapper == windows.end()) return false;
    (*mapper)->close();
    return true;
}

std::vector<std::string> KeyEventMonitor::watchedChord(const std::string& name, Kind kind,
                                                       uint64_t modifierFlags) {
    if (kind == Kind::keyUp) {
        if (auto found = watchedPresses_.extract(name)) return std::move(found.mapped());
    }
    std::vector<std::string> chord;
    for (const std::string& modifier : activeModifiers(modifierFlags))
        chord.push_back(modifier);
    chord.push_back(name);
    chord = InputChordMap::normalize(std::move(chord));
    if (kind == Kind::keyDown) watchedPresses_[name] = chord;
    return chord;
}

// True when the key was taken on the way or fired a binding.
bool KeyEventMonitor::keyDown(const std::string& name, const std::string& context,
                              InputChordMap::KeyOrigin origin, InputChordMap::EventTime at) {
    if (name == "/" && holds(chordMap_->heldKeys(), "shift")) {
        Observable<bool>& help =
            context == "kerfin" ? kerfinState_.showHelp : looperState_.showHelp;
        help = !help.get();
        return true;
    }
    if (looperState_.showHelp.get()) {
        if (name == "esc") looperState_.showHelp = false;
        return true;
    }
    if (kerfinState_.showHelp.get()) {
        if (name == "esc") kerfinState_.showHelp = false;
        return true;
    }
    if (auto midi = midi_.lock(); midi && midi->isLearning()) {
        if (const auto target = learnTarget(name)) midi->setLearnTarget(*target);
        return true;
    }
    return chordMap_->keyDown(name, context, origin, at);
}

void KeyEventMonitor::runMenuItem(QWidget* window, const QKeyEvent& event) const {
    if (QAction* item = enabledMenuItemFor(window, event)) item->trigger();
}

std::optional<std::string> KeyEventMonitor::learnTarget(const std::string& name) const {
    if (name == "=" && holds(chordMap_->heldKeys(), "shift")) return "flatten";
    const auto& table = learnTargetByKey();
    const auto found = table.find(name);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

} // namespace kr
