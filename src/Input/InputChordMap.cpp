/*
 * Matches held keys against the bindings and keeps the releases still owed for the ones that
 * fired. keyDown adds to the held list, looks up the chord and runs the press; keyUp and
 * syncModifiers run the releases and shrink the list. A computer key's release is parked in a
 * single slot until its timer, another key event or a modifier change settles it, and until then
 * the key still counts as held. Actions may call back into this object, so state is updated or
 * copied before they run.
 */
#include "Input/InputChordMap.h"

#include "Platform/Queues/MainQueue.h"

#include <algorithm>
#include <array>

namespace kr {

namespace {

constexpr std::array<std::string_view, 4> kModifiers = {"cmd", "ctrl", "opt", "shift"};

// Gives 0 to 3 for a modifier and 4 for any other name, which is what isModifier tests.
size_t modifierOrder(std::string_view key) {
    return static_cast<size_t>(std::find(kModifiers.begin(), kModifiers.end(), key) -
                               kModifiers.begin());
}

bool contains(const std::vector<std::string>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

InputChordMap::~InputChordMap() {
    // The timer's closure holds this object's address, so it must not outlive it.
    if (waitingKeyUp_) waitingKeyUp_->due.cancel();
}

bool InputChordMap::isModifier(std::string_view key) {
    return modifierOrder(key) < kModifiers.size();
}

std::vector<std::string> InputChordMap::normalize(std::vector<std::string> keys) {
    // Modifiers move to the front, then only that front part is sorted: r, shift, cmd becomes
    // shift, cmd, r and then cmd, shift, r.
    std::stable_partition(keys.begin(), keys.end(),
                          [](const auto& key) { return isModifier(key); });
    const auto firstOther =
        std::find_if_not(keys.begin(), keys.end(), [](const auto& key) { return isModifier(key); });
    std::stable_sort(keys.begin(), firstOther, [](const auto& a, const auto& b) {
        return modifierOrder(a) < modifierOrder(b);
    });
    return keys;
}

// An exact-context binding wins wherever it stands, else the first "global" one.
const InputChordMap::Binding* InputChordMap::findBest(const std::vector<std::string>& chord,
                                                      std::string_view context) const {
    const Binding* global = nullptr;
    for (const auto& binding : bindings_) {
        // Order counts for ordinary keys: a then b held does not match a binding stored as b, a.
        if (binding.keys != chord) continue;
        if (binding.context == context) return &binding;
        if (binding.context == "global" && !global) global = &binding;
    }
    return global;
}

namespace {

bool insideRepeatWindow(InputChordMap::EventTime release, InputChordMap::EventTime press) {
    // With a missing stamp the timer alone decides, since a release still waiting here has not
    // timed out. With both, a release at 1000 ms joins a press at 1049 but not one at 1050.
    return !release || !press || *press - *release < InputChordMap::kRepeatWindow;
}

} // namespace

bool InputChordMap::keyDown(const std::string& key, std::string_view context, KeyOrigin origin,
                            EventTime at) {
    if (waitingKeyUp_ && waitingKeyUp_->key == key && insideRepeatWindow(waitingKeyUp_->at, at)) {
        // The release and this press are one repeat of a key still held.
        waitingKeyUp_->due.cancel();
        // The key was never taken off the held list, so the code below sees this press as a
        // repeat.
        waitingKeyUp_.reset();
    }
    // Any other waiting release must act first, or its key would still be part of this chord.
    settle();
    const bool wasHeld = contains(heldKeys_, key);
    if (!wasHeld) heldKeys_.push_back(key);
    const bool repeat = wasHeld || origin == KeyOrigin::keyboardRepeat;
    // A modifier joins the held keys but never fires a binding by itself.
    if (isModifier(key)) return false;
    const auto chord = normalize(heldKeys_);

    if (repeat) {
        const Binding* best = findBest(chord, context);
        if (!best || !best->repeatable) return false;
        auto onPress = best->onPress; // the press may clear the bindings
        if (onPress) onPress();
        return true;
    }
    if (const Binding* best = findBest(chord, context)) {
        press(*best);
        return true;
    }
    // A key still fires its own binding while unrelated keys are held.
    std::vector<std::string> fallback;
    // With cmd and a held, pressing r first looks for cmd+a+r and then for cmd+r.
    for (const auto& held : heldKeys_)
        if (isModifier(held)) fallback.push_back(held);
    fallback.push_back(key);
    fallback = normalize(std::move(fallback));
    // The same chord has already been looked up without a match.
    if (fallback == chord) return false;
    const Binding* best = findBest(fallback, context);
    if (!best) return false;
    press(*best);
    return true;
}

bool InputChordMap::keyUp(const std::string& key, KeyOrigin origin, EventTime at) {
    if (origin == KeyOrigin::keyboardRepeat) return false;
    // There is one waiting slot, so an earlier key's release runs before this one can take it.
    settle();
    if (origin == KeyOrigin::direct || !contains(heldKeys_, key)) {
        const bool fired = releaseHolding(key);
        forget(key);
        return fired;
    }
    MainQueue& queue = queue_ ? *queue_ : MainQueue::main();
    waitingKeyUp_ = WaitingKeyUp{key, queue.postAfter(kRepeatWindow, [this] { settle(); }), at};
    // The releases have not run yet; this only tells whether one is pending for the key.
    return std::ranges::any_of(
        activeReleases_, [&](const PendingRelease& entry) { return entry.keys.contains(key); });
}

void InputChordMap::settle() {
    if (!waitingKeyUp_) return;
    // The key is moved out and the slot emptied before any release runs, so a nested call cannot
    // settle it twice.
    const std::string key = std::move(waitingKeyUp_->key);
    waitingKeyUp_->due.cancel();
    waitingKeyUp_.reset();
    releaseHolding(key);
    forget(key);
}

void InputChordMap::syncModifiers(const std::set<std::string>& active) {
    for (std::string_view name : kModifiers) {
        const std::string modifier(name);
        // Only a real difference settles the waiting release; unchanged modifiers leave a repeat's
        // window open. Settling may drop this very modifier, so the held state is read again
        // afterwards.
        if (active.contains(modifier) != contains(heldKeys_, modifier)) settle();
        const bool held = contains(heldKeys_, modifier);
        if (active.contains(modifier) && !held) {
            heldKeys_.push_back(modifier);
        } else if (!active.contains(modifier) && held) {
            releaseHolding(modifier);
            forget(modifier);
        }
    }
}

// Closures may re-enter (a release that shuts the program down resets the
// matcher; a press that changes the stored bindings clears it), so the lists
// are taken apart before anything is called.
void InputChordMap::reset() {
    if (waitingKeyUp_) waitingKeyUp_->due.cancel();
    waitingKeyUp_.reset();
    auto pending = std::exchange(activeReleases_, {});
    heldKeys_.clear();
    for (auto& entry : pending)
        entry.release();
}

void InputChordMap::clearBindings() {
    bindings_.clear();
    reset();
}

void InputChordMap::press(const Binding& binding) {
    // Both actions and the keys are copied first, because the press may clear the bindings and
    // destroy the one referred to.
    auto onPress = binding.onPress;
    PendingRelease pending{binding.onRelease, {binding.keys.begin(), binding.keys.end()}};
    if (onPress) onPress();
    // Registered after the press, so a reset inside it does not fire this release. Empty releases
    // are left out, so every stored one can be called.
    if (pending.release) activeReleases_.push_back(std::move(pending));
}

bool InputChordMap::releaseHolding(const std::string& key) {
    std::vector<PendingRelease> firing;
    std::vector<PendingRelease> kept;
    for (auto& entry : activeReleases_)
        (entry.keys.contains(key) ? firing : kept).push_back(std::move(entry));
    // The list is complete again before the first release runs, so a nested call finds only the
    // entries still pending.
    activeReleases_ = std::move(kept);
    for (auto& entry : firing)
        entry.release();
    return !firing.empty();
}

void InputChordMap::forget(const std::string& key) {
    std::erase(heldKeys_, key);
}

} // namespace kr
