#include "Audio/AUHostError.h"

#include <array>
#include <utility>

namespace kr {

namespace {

constexpr std::array kMessages{
    std::pair{AUHostError::instantiationFailed,
              std::string_view("Failed to instantiate Audio Unit")},
    std::pair{AUHostError::formatNegotiationFailed,
              std::string_view("Audio Unit does not support required format")},
};

} // namespace

std::string_view message(AUHostError error) {
    for (const auto& [key, text] : kMessages)
        if (key == error) return text;
    return {};
}

PluginError pluginError(AUHostError error) {
    return PluginError{std::string(message(error))};
}

} // namespace kr
