/*
 * Turns the store's bindings into entries that can be matched against input. Each binding is
 * resolved to its registered action, then sent by source to the chord map or to the MIDI
 * controller's table. Start-up loads the store, applies it once and leaves a callback in it that
 * clears and applies everything again, so a change never edits single entries.
 */
#include "MIDI/ApplyBindings.h"

#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/FactoryBindings.h"
#include "Input/InputChordMap.h"
#include "Input/InputLog.h"
#include "MIDI/MIDIController.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace kr {

namespace {

// Stands for the channel in a key when a binding names none; it lies outside the MIDI channels 0
// to 15.
constexpr int64_t kAnyChannel = 255;

void reportMissing(const InputBinding& binding, std::string_view field) {
    printInputLine("BindingStore: " + std::string(rawValue(binding.source)) + " binding missing " +
                   std::string(field) + " (" + binding.id.uppercaseText() + ")");
}

void appendChord(InputChordMap& chordMap, const InputBinding& binding,
                 std::vector<std::string> keys, const RegisteredAction& action) {
    chordMap.append({.keys = InputChordMap::normalize(std::move(keys)),
                     .context = binding.context,
                     .repeatable = action.repeatable,
                     .onPress = action.press,
                     .onRelease = action.release});
}

// Needs midiKind to be set, which applyOne checks first. Pitch bend has no number of its own, so a
// stored one is ignored: on channel 3 the key is "pitchBend:0:3". Note 36 without a channel
// becomes "note:36:255".
void bindMIDI(MIDIController& midi, const InputBinding& binding, const RegisteredAction& action) {
    const auto& kind = *binding.midiKind;
    const int64_t number = kind == "pitchBend" ? 0 : binding.midiNumber.value_or(0);
    const auto key =
        MIDIController::actionKey(kind, number, binding.midiChannel.value_or(kAnyChannel));
    midi.bindAction(
        key, {.actionId = binding.actionId, .press = action.press, .release = action.release});
}

void applyOne(const InputBinding& binding, InputChordMap& chordMap, const RegisteredAction& action,
              MIDIController* midi) {
    switch (binding.source) {
    case BindingSource::keyboard:
        if (!binding.chord) return reportMissing(binding, "chord");
        return appendChord(chordMap, binding, *binding.chord, action);
    case BindingSource::joystick:
        if (!binding.pad) return reportMissing(binding, "pad");
        // A pad is a chord of one key, so it shares the keyboard's matching.
        return appendChord(chordMap, binding, {*binding.pad}, action);
    case BindingSource::midi:
        // Without a controller a MIDI binding is passed over silently, even when its kind is
        // missing.
        if (!midi) return;
        if (!binding.midiKind) return reportMissing(binding, "kind");
        return bindMIDI(*midi, binding, action);
    case BindingSource::osc:
        return;
    }
}

} // namespace

// Only the controller's table is emptied here. The chord map is appended to, so a caller that
// applies a second time must clear it first or every chord would be listed twice.
void applyBindings(const BindingStore& store, InputChordMap& chordMap,
                   const ActionRegistry& registry, MIDIController* midi) {
    if (midi) midi->clearActionBindings();
    for (const auto& binding : store.bindings.get()) {
        const RegisteredAction* action = registry.action(binding.actionId);
        if (!action) {
            printInputLine("BindingStore: unknown action id " + binding.actionId + " in binding " +
                           binding.id.uppercaseText());
            continue;
        }
        applyOne(binding, chordMap, *action, midi);
    }
}

// The callback is stored inside the very store it reads; a strong pointer would make the store
// keep itself alive.
std::function<void()> makeRebindOnChange(std::weak_ptr<InputChordMap> chordMap,
                                         std::weak_ptr<BindingStore> store,
                                         std::weak_ptr<ActionRegistry> registry,
                                         std::weak_ptr<MIDIController> midi) {
    return [chordMap = std::move(chordMap), store = std::move(store),
            registry = std::move(registry), midi = std::move(midi)] {
        // Locked into locals, the three objects stay alive until the rebuild ends.
        auto liveMap = chordMap.lock();
        auto liveStore = store.lock();
        auto liveRegistry = registry.lock();
        if (!liveMap || !liveStore || !liveRegistry) return;
        liveMap->clearBindings();
        // The temporary pointer from lock() lives until the call returns, so the controller cannot
        // go away during it; once it is gone, null is passed and only the chords are rebuilt.
        applyBindings(*liveStore, *liveMap, *liveRegistry, midi.lock().get());
    };
}

void loadAndApplyBindings(const std::shared_ptr<BindingStore>& store,
                          const std::shared_ptr<InputChordMap>& chordMap,
                          const std::shared_ptr<ActionRegistry>& registry,
                          const std::shared_ptr<MIDIController>& midi) {
    auto defaults = defaultKeyboardBindings();
    std::ranges::move(defaultJoystickBindings(), std::back_inserter(defaults));
    const bool seeded = store->loadOrSeed(defaults);
    // Counted after loading, so it is the number in the store and not that of the factory list.
    const auto count = std::to_string(store->bindings.get().size());
    printInputLine(seeded ? "BindingStore: seeded " + count + " defaults"
                          : "BindingStore: loaded " + count + " user bindings");
    applyBindings(*store, *chordMap, *registry, midi.get());
    // Set last, so this callback cannot run before the first apply is done.
    store->onChange = makeRebindOnChange(chordMap, store, registry, midi);
}

} // namespace kr
