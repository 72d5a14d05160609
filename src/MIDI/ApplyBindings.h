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
// table (emptied first). OSC bindings give nothing: the OSC listener
// dispatches its own address table. A binding naming an unknown action, or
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

} // namespace kr
