#pragma once

#include "Platform/Settings/UserDefaults.h"
#include "support/TempDir.h"

namespace kr::test {

// Fresh user defaults in a temporary folder, installed as the standard ones
// for the life of the object, so no test reads or writes the user's file.
class ScopedDefaults {
public:
    ScopedDefaults() { UserDefaults::installStandard(&defaults_); }
    ~ScopedDefaults() { UserDefaults::installStandard(nullptr); }
    ScopedDefaults(const ScopedDefaults&) = delete;
    ScopedDefaults& operator=(const ScopedDefaults&) = delete;

    UserDefaults& defaults() { return defaults_; }

private:
    TempDir folder_;
    UserDefaults defaults_{folder_ / "defaults.json"};
};

} // namespace kr::test
