#pragma once

#include "Library/CloudClip.h"
#include "Platform/Observable.h"

#include <chrono>
#include <optional>
#include <vector>

namespace kr {

// The synced clips of the shared library, newest first. Creating it does not
// scan. Main thread only.
class CloudLibrary {
public:
    CloudLibrary() = default;
    CloudLibrary(const CloudLibrary&) = delete;
    CloudLibrary& operator=(const CloudLibrary&) = delete;

    const Observable<std::vector<CloudClip>>& clips() const { return clips_; }
    const Observable<std::optional<std::chrono::system_clock::time_point>>& lastScan() const {
        return lastScan_;
    }

    // Walks the library's sources again. No source is walked yet.
    void scan() {}

private:
    Observable<std::vector<CloudClip>> clips_;
    Observable<std::optional<std::chrono::system_clock::time_point>> lastScan_;
};

} // namespace kr
