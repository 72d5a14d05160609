#pragma once

#include "Library/SessionSnapshots.h"

namespace kr {

// What a running snapshot operation does to the store, for the views' tests.
struct SessionSnapshotsProbe {
    static void setBusy(SessionSnapshots& store, bool busy) { store.busy_ = busy; }
    static void markCurrent(SessionSnapshots& store, std::optional<UUID> id) {
        store.markCurrent(id);
    }
};

} // namespace kr
