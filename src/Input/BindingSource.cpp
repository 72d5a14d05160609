/*
 * Translates BindingSource values to raw strings and back, with one table serving both directions
 * and the JSON coding.
 */
#include "Input/BindingSource.h"

#include "Platform/Text/JsonCoding.h"

namespace kr {
namespace {

struct SourceRow {
    std::string_view raw;
};

// Indexed by the enum's numeric value, so rows must follow the enum's order: midi is 2 and reads
// the third row.
constexpr std::array<SourceRow, 4> kSources = {{{"keyboard"}, {"joystick"}, {"midi"}, {"osc"}}};

} // namespace

std::string_view rawValue(BindingSource source) {
    return kSources[static_cast<size_t>(source)].raw;
}

std::optional<BindingSource> bindingSourceFromRaw(std::string_view raw) {
    return enumFromRaw<BindingSource>(kSources, raw);
}

void to_json(nlohmann::json& j, BindingSource source) {
    j = rawValue(source);
}

void from_json(const nlohmann::json& j, BindingSource& source) {
    source = jsonEnum<BindingSource>(j, kSources, "BindingSource");
}

} // namespace kr
