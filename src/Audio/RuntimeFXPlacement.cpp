/*
 * Ties each placement to its raw string through one table, used for plain lookups and JSON alike.
 */
#include "Audio/RuntimeFXPlacement.h"

#include "Platform/Text/JsonCoding.h"

namespace kr {
namespace {

struct PlacementRow {
    std::string_view raw;
};

// Rows follow the enumerator order, since rawValue uses the enumerator's value as index:
// trackOutput is 1 and gives "output".
constexpr std::array<PlacementRow, 2> kPlacements = {{{"input"}, {"output"}}};

} // namespace

std::string_view rawValue(RuntimeFXPlacement placement) {
    return kPlacements[static_cast<size_t>(placement)].raw;
}

std::optional<RuntimeFXPlacement> runtimeFXPlacementFromRaw(std::string_view raw) {
    return enumFromRaw<RuntimeFXPlacement>(kPlacements, raw);
}

void to_json(nlohmann::json& j, RuntimeFXPlacement placement) {
    j = rawValue(placement);
}

void from_json(const nlohmann::json& j, RuntimeFXPlacement& placement) {
    placement = jsonEnum<RuntimeFXPlacement>(j, kPlacements, "RuntimeFXPlacement");
}

} // namespace kr
