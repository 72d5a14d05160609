#include "Platform/Plugins/LV2HostFeatures.h"

#include <algorithm>
#include <cstdarg>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>

namespace kr {

namespace {

// Every feature the host gives, in the order of the feature list.
constexpr std::array<const char*, 5> kProvided = {
    LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength,
    LV2_LOG__log,
};

// A plug-in's messages are dropped: it may log from its run, where the host
// must not block on output.
int dropMessage(LV2_Log_Handle, LV2_URID, const char*, va_list) {
    return 0;
}
int dropFormattedMessage(LV2_Log_Handle, LV2_URID, const char*, ...) {
    return 0;
}

} // namespace

LV2HostFeatures::LV2HostFeatures(LV2UridMap& urids, double sampleRate, uint32_t maxFrames)
    : maxBlockLength_(static_cast<int32_t>(maxFrames)),
      sampleRate_(static_cast<float>(sampleRate)) {
    const LV2_URID atomInt = urids.map(LV2_ATOM__Int);
    const auto option = [&](const char* key, uint32_t size, LV2_URID type, const void* value) {
        return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, urids.map(key), size, type, value};
    };
    options_[0] = option(LV2_BUF_SIZE__minBlockLength, sizeof(int32_t), atomInt, &minBlockLength_);
    options_[1] = option(LV2_BUF_SIZE__maxBlockLength, sizeof(int32_t), atomInt, &maxBlockLength_);
    options_[2] =
        option(LV2_PARAMETERS__sampleRate, sizeof(float), urids.map(LV2_ATOM__Float), &sampleRate_);
    // options_[3] stays zero: the end of the list.

    log_ = {nullptr, dropFormattedMessage, dropMessage};

    const std::array<void*, kProvided.size()> data = {urids.mapFeature(), urids.unmapFeature(),
                                                      options_.data(), nullptr, &log_};
    for (size_t i = 0; i < kProvided.size(); ++i) {
        features_[i] = {kProvided[i], data[i]};
        list_[i] = &features_[i];
    }
}

bool LV2HostFeatures::provides(std::string_view featureUri) {
    return std::ranges::any_of(kProvided, [&](const char* uri) { return featureUri == uri; });
}

} // namespace kr
