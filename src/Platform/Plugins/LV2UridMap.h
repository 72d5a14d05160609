#pragma once

#include <deque>
#include <lv2/urid/urid.h>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kr {

// The URI-to-number map that every LV2 plug-in of the process shares. Plug-ins
// call it from any thread; a number, once given, names its URI for good.
class LV2UridMap {
public:
    LV2UridMap();
    LV2UridMap(const LV2UridMap&) = delete;
    LV2UridMap& operator=(const LV2UridMap&) = delete;

    LV2_URID map(std::string_view uri);
    // The URI of `urid`, or null for a number never given.
    const char* unmap(LV2_URID urid) const;

    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    mutable std::mutex mutex_;
    std::deque<std::string> uris_; // urid - 1 -> URI; a deque keeps the strings in place
    std::unordered_map<std::string_view, LV2_URID> urids_;
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

} // namespace kr
