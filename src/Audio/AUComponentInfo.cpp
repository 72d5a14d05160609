/*
 * Turns the component layer's list for one plug-in type into picker rows and sorts them by name
 * for the user's language.
 */
#include "Audio/AUComponentInfo.h"

#include "Platform/Text/CaseInsensitiveCollator.h"

#include <algorithm>

namespace kr {

std::vector<AUComponentInfo> discoverAUComponents(const PluginComponents& components, uint32_t type,
                                                  std::string_view typeName) {
    std::vector<AUComponentInfo> infos;
    for (const PluginComponent& component : components.components(type)) {
        const PluginDescription& description = component.description;
        // The id joins type and URI: type 7 with URI "urn:x" gives "7:urn:x", so one URI listed
        // under two types keeps two distinct ids.
        infos.push_back({
            .id = std::to_string(description.type) + ":" + description.uri,
            .name = component.name,
            .manufacturerName = component.manufacturerName,
            .componentDescription = description,
            .typeName = std::string(typeName),
        });
    }
    const CaseInsensitiveCollator collator;
    std::ranges::stable_sort(infos, [&](const AUComponentInfo& a, const AUComponentInfo& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return infos;
}

} // namespace kr
