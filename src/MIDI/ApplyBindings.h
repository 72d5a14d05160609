#pragma once

#include <functional>
#include <memory>

namespace kr {

class ActionRegistry;
class BindingStore;
class InputChordMap;
class MIDIController;

// Turns the stored bindings into live matchers: keyboard and pad bindings are
// appended to the chord map, MIDI bindings replace the controller's action
// table (emptied first). OSC bindings give nothing here: the OSC controller
// reads them from the store as messages come. A binding naming an unknown action, or
// lacking its source's field, is printed and skipped. `midi` may be null.
void applyBindings(const BindingStore& store, InputChordMap& chordMap,
                   const ActionRegistry& registry, MIDIController* midi);

// The store's onChange: clears the chord map and applies the bindings again,
// in one call. It holds the objects weakly and does nothing once the chord
// map, the store or the registry is gone.
std::function<void()> makeRebindOnChange(std::weak_ptr<InputChordMap> chordMap,
                                         std::weak_ptr<BindingStore> store,
                                         std::weak_ptr<ActionRegistry> registry,
                                         std::weak_ptr<MIDIController> midi);

// The binding steps of start-up: loads the user's file or seeds the factory
// bindings (keyboard, then pads), prints what it did, applies them and makes
// the store's onChange rebuild the matchers. `midi` may be null.
void loadAndApplyBindings(const std::shared_ptr<BindingStore>& store,
                          const std::shared_ptr<InputChordMap>& chordMap,
                          const std::shared_ptr<ActionRegistry>& registry,
                          const std::shared_ptr<MIDIController>& midi);

} // namespace kr
