#include "MIDI/MIDIController.h"

namespace kr {

MIDIController::MIDIController(Actions& actions, LooperState& state)
    : actions_(actions), state_(state) {
}

std::string MIDIController::actionKey(std::string_view kind, int64_t number, int64_t channel) {
    return std::string(kind) + ":" + std::to_string(number) + ":" + std::to_string(channel);
}

} // namespace kr
