#include "Kit/VXWhatsNewStore.h"

namespace kr {

namespace {

// The newest release not newer than the running version; the first of equal ones.
std::optional<VXWhatsNew::Release> newestUpTo(const std::vector<VXWhatsNew::Release>& releases,
                                              const std::string& current) {
    std::optional<VXWhatsNew::Release> pick;
    for (const auto& release : releases) {
        if (VXWhatsNew::isOlder(current, release.version)) continue;
        if (!pick || VXWhatsNew::isOlder(pick->version, release.version)) pick = release;
    }
    return pick;
}

} // namespace

VXWhatsNewStore::VXWhatsNewStore(const std::vector<VXWhatsNew::Release>& releases,
                                 UserDefaults& defaults, std::string current,
                                 ExistingInstall existingInstall)
    : defaults(defaults), current(std::move(current)) {
    std::optional<std::string> lastSeen = defaults.get<std::string>(key);
    if (!lastSeen && existingInstall) lastSeen = existingInstall();
    if (!lastSeen) {
        // A first launch shows no notes.
        defaults.set(key, this->current);
        return;
    }
    if (!VXWhatsNew::isOlder(*lastSeen, this->current)) return;
    pending = newestUpTo(releases, this->current);
    // With notes to show, the version is recorded only once they were seen.
    if (!pending.get()) defaults.set(key, this->current);
}

void VXWhatsNewStore::markSeen() {
    defaults.set(key, current);
    pending = std::nullopt;
}

} // namespace kr
