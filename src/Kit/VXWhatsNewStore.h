#pragma once

#include "Kit/VXWhatsNew.h"
#include "Platform/Queues/Observable.h"
#include "Platform/Settings/UserDefaults.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// Decides once, when made, which release notes wait to be shown after an
// update, and remembers the last version whose notes were seen. Main thread.
class VXWhatsNewStore {
public:
    static constexpr const char* kKey = "vx.whatsnew.lastSeenVersion";

    // The version to assume for an installation older than this store, if any.
    using ExistingInstall = std::function<std::optional<std::string>()>;

    VXWhatsNewStore(const std::vector<VXWhatsNew::Release>& releases, UserDefaults& defaults,
                    std::string current, ExistingInstall existingInstall = {});

    const std::string key = kKey;
    UserDefaults& defaults;
    const std::string current;
    // The release to show; none when nothing is to be shown.
    Observable<std::optional<VXWhatsNew::Release>> pending;

    // Records the running version and clears `pending`; may run again.
    void markSeen();
};

} // namespace kr
