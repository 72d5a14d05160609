/*
 * Converts action categories to and from their text, including in JSON. One table serves every
 * direction, so a text changed there changes both what is written and what is accepted.
 */
#include "Input/ActionCategory.h"

#include "Platform/Text/JsonCoding.h"

namespace kr {
namespace {

struct CategoryRow {
    std::string_view raw;
};

// The rows must stay in the order of the enumerators, because rawValue uses the enumerator's
// number as the index: loop is 2 and finds "Loop". A new category needs its row at the matching
// place.
constexpr std::array<CategoryRow, 10> kCategories = {{{"Transport"},
                                                      {"Recording"},
                                                      {"Loop"},
                                                      {"Mixer"},
                                                      {"TapeRef"},
                                                      {"Track"},
                                                      {"FX"},
                                                      {"Kerfin"},
                                                      {"Windows"},
                                                      {"App"}}};

} // namespace

std::string_view rawValue(ActionCategory category) {
    return kCategories[static_cast<size_t>(category)].raw;
}

std::optional<ActionCategory> actionCategoryFromRaw(std::string_view raw) {
    return enumFromRaw<ActionCategory>(kCategories, raw);
}

void to_json(nlohmann::json& j, ActionCategory category) {
    j = rawValue(category);
}

void from_json(const nlohmann::json& j, ActionCategory& category) {
    category = jsonEnum<ActionCategory>(j, kCategories, "ActionCategory");
}

} // namespace kr
