/*
 * Finds a chain's slots by number, describes the active ones as text and converts the chain to and
 * from JSON slot by slot.
 */
#include "Audio/RuntimeFXChainState.h"

#include <nlohmann/json.hpp>

namespace kr {

std::string_view stageNumeral(int64_t stage) {
    switch (stage) {
    case 0:
        return "I";
    case 1:
        return "II";
    case 2:
        return "III";
    default:
        return "?";
    }
}

const FXSlot* RuntimeFXChainState::slot(int64_t index) const {
    // The overload called here only picks an address and writes nothing, so casting const away
    // modifies no chain.
    return const_cast<RuntimeFXChainState*>(this)->slot(index);
}

FXSlot* RuntimeFXChainState::slot(int64_t index) {
    switch (index) {
    case 0:
        return &slot0;
    case 1:
        return &slot1;
    case 2:
        return &slot2;
    default:
        return nullptr;
    }
}

std::string RuntimeFXChainState::summary() const {
    std::string text;
    for (const FXSlot* slot : {&slot0, &slot1, &slot2}) {
        if (slot->effect == FXSlotEffect::off) continue;
        // Testing the text, not the slot number, keeps a leading arrow out when slot0 is off.
        if (!text.empty()) text += " → ";
        text += displayName(slot->effect);
        text += ' ';
        text += stageNumeral(slot->stage);
    }
    return text.empty() ? "none" : text;
}

void to_json(nlohmann::json& j, const RuntimeFXChainState& chain) {
    j = nlohmann::json{{"slot0", chain.slot0}, {"slot1", chain.slot1}, {"slot2", chain.slot2}};
}

void from_json(const nlohmann::json& j, RuntimeFXChainState& chain) {
    // A missing key makes at() throw; decoding into a local leaves chain unchanged then.
    RuntimeFXChainState decoded;
    j.at("slot0").get_to(decoded.slot0);
    j.at("slot1").get_to(decoded.slot1);
    j.at("slot2").get_to(decoded.slot2);
    chain = decoded;
}

} // namespace kr
