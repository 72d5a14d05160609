#pragma once

#include "Input/InputChordMap.h"

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;

namespace kr {

class InputMonitor;
class KerfinState;
class LooperState;
class MIDIController;
class QtKeyEventAdapter;
class SessionSnapshots;

// The application's one road for the computer keyboard: every key event of
// every window passes here first and is either let through to the window or
// swallowed. Performer keys go to the chord map in the context of the window
// in front ("kerfin", "other" for the panels, else "main"); text fields and the
// Halcyx terminal keep their keys; the input-mapping window may watch raw
// keys; the help key and MIDI learn are handled on the way. A key press is
// decided once, when Qt asks whether it is a shortcut, so a swallowed key
// fires no menu shortcut either; in the main window a press that no binding
// claims runs the enabled menu item it is the shortcut of. Main thread.
class KeyEventMonitor final : public QObject {
public:
    // The MIDI controller is held weakly: once gone, MIDI learn is off.
    KeyEventMonitor(SessionSnapshots& snapshots, std::shared_ptr<InputChordMap> chordMap,
                    InputMonitor& inputMonitor, KerfinState& kerfinState, LooperState& looperState,
                    std::weak_ptr<MIDIController> midi);
    ~KeyEventMonitor() override;

    // The MIDI-learn target of each key.
    static const std::map<std::string, std::string>& learnTargetByKey();
    // "kerfin", "other" or "main" for a window title.
    static std::string contextForTitle(const QString& title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Kind { keyDown, keyUp, flagsChanged };

    // True: swallow.
    bool decide(QWidget& receiver, const QKeyEvent& event);
    bool keyDown(const std::string& name, const std::string& context,
                 InputChordMap::KeyOrigin origin, InputChordMap::EventTime at);
    // The press that no binding claimed runs the main window's menu item.
    void runMenuItem(QWidget* window, const QKeyEvent& event) const;
    std::optional<std::string> learnTarget(const std::string& name) const;
    // Closes the mapping window for its cancel or close key; true when it did.
    bool closesWatch(const QKeyEvent& event);
    // The chord of a key while the keyboard is watched: a release shows the
    // chord of its press, also when a modifier went up first.
    std::vector<std::string> watchedChord(const std::string& name, Kind kind,
                                          uint64_t modifierFlags);

    SessionSnapshots& snapshots_;
    std::shared_ptr<InputChordMap> chordMap_;
    InputMonitor& inputMonitor_;
    KerfinState& kerfinState_;
    LooperState& looperState_;
    std::weak_ptr<MIDIController> midi_;
    std::unique_ptr<QtKeyEventAdapter> adapter_;
    // Qt hands an ignored key event on to the receiver's parents, and the
    // filter sees each hand-over: only the first delivery is decided.
    bool handedOn(QObject* receiver, const QEvent* event);
    // The receiver may go while its event is handled: a key that closes its window.
    const QEvent* lastEvent_ = nullptr;
    QPointer<QWidget> lastReceiver_;
    // The decision taken for a key press when Qt asked about shortcuts, for
    // the press that follows it (the same key at the same time).
    struct Decided {
        int key;
        quint64 timestamp;
        bool swallow;
    };
    std::optional<Decided> decided_;
    // The chord each watched key went down with, until it comes up.
    std::map<std::string, std::vector<std::string>> watchedPresses_;
};

} // namespace kr
