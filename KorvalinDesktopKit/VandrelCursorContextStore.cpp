/*
 * Holds one region per id and picks the one with the highest context.
 */
#include "KorvalinDesktopKit/VandrelCursorContextStore.h"

#include <algorithm>

namespace kr {

void VandrelCursorContextStore::set(const QUuid& id, Region region) {
    const auto found = std::find_if(regions_.begin(), regions_.end(),
                                    [&](const Entry& e) { return e.first == id; });
    // Replacing in place keeps the entry's position, which decides ties in highest().
    if (found != regions_.end())
        found->second = std::move(region);
    else
        regions_.emplace_back(id, std::move(region));
}

void VandrelCursorContextStore::remove(const QUuid& id) {
    std::erase_if(regions_, [&](const Entry& e) { return e.first == id; });
}

const VandrelCursorContextStore::Region* VandrelCursorContextStore::highest() const {
    const Region* pick = nullptr;
    // The strict comparison leaves the earlier of two equals in place. The pointer goes into the
    // vector, so use it before the next set() or remove().
    for (const auto& [id, region] : regions_)
        if (!pick || region.context > pick->context) pick = &region;
    return pick;
}

} // namespace kr
