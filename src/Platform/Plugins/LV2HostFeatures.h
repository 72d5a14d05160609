#pragma once

#include "Platform/Plugins/LV2UridMap.h"

#include <array>
#include <cstdint>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <string_view>

namespace kr {

// The host features one LV2 plug-in instance is given: URID map and unmap,
// options (block lengths and sample rate), the bounded-block promise and a log.
// They must outlive the instance; the object stays where it was built.
class LV2HostFeatures {
public:
    LV2HostFeatures(LV2UridMap& urids, double sampleRate, uint32_t maxFrames);
    LV2HostFeatures(const LV2HostFeatures&) = delete;
    LV2HostFeatures& operator=(const LV2HostFeatures&) = delete;

    // Null-terminated, as lilv_plugin_instantiate takes them.
    const LV2_Feature* const* list() const { return list_.data(); }

    // Whether a plug-in that requires `featureUri` can be served.
    static bool provides(std::string_view featureUri);

private:
    // The runs are never shorter than one frame nor longer than maxFrames.
    int32_t minBlockLength_ = 1;
    int32_t maxBlockLength_;
    float sampleRate_;
    std::array<LV2_Options_Option, 4> options_{};
    LV2_Log_Log log_{};
    std::array<LV2_Feature, 5> features_{};
    std::array<const LV2_Feature*, 6> list_{};
};

} // namespace kr
