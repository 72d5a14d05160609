/*
 * Converts bindings to and from JSON through one field table, and builds the short text that shows
 * a binding to the user. Reading and writing share the table, so a key name cannot differ between
 * them.
 */
#include "Input/InputBinding.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using B = InputBinding;

const auto kFields = std::make_tuple(
    Field{"id", &B::id}, Field{"source", &B::source}, Field{"actionId", &B::actionId},
    Field{"context", &B::context}, Field{"chord", &B::chord}, Field{"pad", &B::pad},
    Field{"midiKind", &B::midiKind}, Field{"midiNumber", &B::midiNumber},
    Field{"midiChannel", &B::midiChannel}, Field{"oscPath", &B::oscPath});

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

std::string midiLabel(const std::string& kind, std::optional<int64_t> number,
                      std::optional<int64_t> channel) {
    // Counted from 1 on screen; wrapping arithmetic keeps a hand-written huge channel defined.
    const auto shown = static_cast<int64_t>(static_cast<uint64_t>(channel.value_or(0)) + 1);
    // A missing channel or 255 matches any channel and reads "ch*"; a stored 0 reads "ch1", so a
    // "cc" binding with number 7 gives "CC7 ch1".
    const std::string channelText =
        !channel || *channel == 255 ? "ch*" : "ch" + std::to_string(shown);
    const std::string numberText = std::to_string(number.value_or(0));
    if (kind == "cc") return "CC" + numberText + " " + channelText;
    if (kind == "note") return "Note " + numberText + " " + channelText;
    // A pitch bend has no number, so only the channel is shown.
    if (kind == "pitchBend") return "PB " + channelText;
    return kind + " " + channelText;
}

} // namespace

std::string InputBinding::label() const {
    // The first field that is set decides, whatever the source says. An empty chord counts as
    // unset and falls through, so it ends as "?" when nothing else is set.
    if (chord && !chord->empty()) return joined(*chord, "+");
    if (pad) return *pad;
    if (midiKind) return midiLabel(*midiKind, midiNumber, midiChannel);
    if (oscPath) return *oscPath;
    return "?";
}

void to_json(nlohmann::json& j, const InputBinding& binding) {
    j = jsonfields::writeFields(binding, kFields);
}

void from_json(const nlohmann::json& j, InputBinding& binding) {
    binding = jsonfields::readFields<InputBinding>(j, kFields);
}

} // namespace kr
