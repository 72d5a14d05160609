#pragma once

#include "Platform/Queues/CancelToken.h"

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kr {

class MainQueue;

// Turns key presses and releases (computer keys, and pad buttons named "pad1"…)
// into actions: on each press it fires the binding whose chord equals the held
// keys in the input context, and when any key of a fired chord goes up it fires
// that binding's release once. Main thread only.
//
// A computer key that is held repeats. Where the X server cannot tell a repeat
// apart, each one arrives as a release and a press of the same key at once;
// so a computer key's release waits out the repeat window, and a press of the
// same key that comes first, with no other event between, continues the hold.
// Where the toolkit stamps its events, the stamps decide: a main thread that
// ran late must not join a real release and the next real press.
class InputChordMap {
public:
    using Action = std::function<void()>;

    // How a key event came in.
    enum class KeyOrigin {
        direct,        // a pad button or a caller of its own: a release acts at once
        keyboard,      // a computer key: its release waits out the repeat window
        keyboardRepeat // a computer key that the toolkit marked as auto-repeat
    };

    // Longer than a release and press the server sends together take to
    // arrive, shorter than a player lifts and strikes a key again.
    static constexpr std::chrono::milliseconds kRepeatWindow{50};

    // When the event happened, on the toolkit's clock; none: unknown.
    using EventTime = std::optional<std::chrono::milliseconds>;

    // The repeat window runs on `queue`; none: on the main queue.
    explicit InputChordMap(MainQueue* queue = nullptr) : queue_(queue) {}
    ~InputChordMap();
    InputChordMap(const InputChordMap&) = delete;
    InputChordMap& operator=(const InputChordMap&) = delete;

    struct Binding {
        std::vector<std::string> keys; // normalised
        std::string context;
        bool repeatable = false;
        Action onPress;
        Action onRelease{}; // may be empty
    };

    // Modifier names first, stable, as cmd, ctrl, opt, shift; then the other
    // names in their given order. Duplicates are kept.
    static std::vector<std::string> normalize(std::vector<std::string> keys);
    static bool isModifier(std::string_view key);

    // True when a binding fired. A key that is already held, or one marked as
    // a repeat, is an auto-repeat: only a repeatable binding fires again, and
    // it registers no release.
    bool keyDown(const std::string& key, std::string_view context,
                 KeyOrigin origin = KeyOrigin::direct, EventTime at = {});
    // True when at least one release fired, or for a computer key will fire
    // once the repeat window has passed. A marked repeat changes nothing.
    bool keyUp(const std::string& key, KeyOrigin origin = KeyOrigin::direct, EventTime at = {});
    // Brings the held modifiers in line with the event's; a modifier that went
    // up fires the releases of chords holding it.
    void syncModifiers(const std::set<std::string>& active);
    // Fires every pending release and forgets the held keys.
    void reset();
    // Like reset(), and drops every binding.
    void clearBindings();

    void append(Binding binding) { bindings_.push_back(std::move(binding)); }
    const std::vector<Binding>& bindings() const { return bindings_; }
    const std::vector<std::string>& heldKeys() const { return heldKeys_; }

private:
    struct PendingRelease {
        Action release;
        std::set<std::string> keys;
    };

    // A computer key's release that waits out the repeat window.
    struct WaitingKeyUp {
        std::string key;
        CancelToken due;
        EventTime at;
    };

    // The waiting release happens now: another event came first.
    void settle();
    const Binding* findBest(const std::vector<std::string>& chord, std::string_view context) const;
    void press(const Binding& binding);
    bool releaseHolding(const std::string& key);
    void forget(const std::string& key);

    std::vector<std::string> heldKeys_;
    std::vector<Binding> bindings_;
    std::vector<PendingRelease> activeReleases_;
    MainQueue* queue_;
    std::optional<WaitingKeyUp> waitingKeyUp_;
};

} // namespace kr
