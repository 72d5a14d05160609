#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kr {

// Turns key presses and releases (computer keys, and pad buttons named "pad1"…)
// into actions: on each press it fires the binding whose chord equals the held
// keys in the input context, and when any key of a fired chord goes up it fires
// that binding's release once. Main thread only.
class InputChordMap {
public:
    using Action = std::function<void()>;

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

    // True when a binding fired. A key that is already held is an auto-repeat:
    // only a repeatable binding fires again, and it registers no release.
    bool keyDown(const std::string& key, std::string_view context);
    // True when at least one release fired.
    bool keyUp(const std::string& key);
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

    const Binding* findBest(const std::vector<std::string>& chord, std::string_view context) const;
    void press(const Binding& binding);
    bool releaseHolding(const std::string& key);
    void forget(const std::string& key);

    std::vector<std::string> heldKeys_;
    std::vector<Binding> bindings_;
    std::vector<PendingRelease> activeReleases_;
};

} // namespace kr
