/*
 * Numbers URIs from 1 in order of first request and finds them again by number. The two C feature
 * structs carry this object's address as their handle, so calls by plug-ins reach the same locked
 * methods.
 */
#include "Platform/Plugins/LV2UridMap.h"

namespace kr {

LV2UridMap::LV2UridMap()
    : map_{this,
           [](LV2_URID_Map_Handle self, const char* uri) {
               return uri ? static_cast<LV2UridMap*>(self)->map(uri) : LV2_URID{0};
           }},
      unmap_{this, [](LV2_URID_Unmap_Handle self, LV2_URID urid) {
                 return static_cast<LV2UridMap*>(self)->unmap(urid);
             }} {
}

LV2_URID LV2UridMap::map(std::string_view uri) {
    std::lock_guard lock(mutex_);
    if (auto found = urids_.find(uri); found != urids_.end()) return found->second;
    const std::string& stored = uris_.emplace_back(uri);
    const auto urid = static_cast<LV2_URID>(uris_.size());
    // The key is a view, so it must point into the stored string and not into the caller's text.
    urids_.emplace(stored, urid);
    return urid;
}

const char* LV2UridMap::unmap(LV2_URID urid) const {
    std::lock_guard lock(mutex_);
    if (urid == 0 || urid > uris_.size()) return nullptr;
    return uris_[urid - 1].c_str();
}

} // namespace kr
