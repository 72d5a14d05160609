/*
 * Maps the plug-in host's own load errors to a readable message and a case name, both held in one
 * table that message() and pluginError() search.
 */
#include "Audio/AUHostError.h"

#include <array>

namespace kr {

namespace {

struct Texts {
    AUHostError error;
    std::string_view caseName;
    std::string_view message;
};

constexpr std::array kTexts{
    Texts{AUHostError::instantiationFailed, "instantiationFailed",
          "Failed to instantiate Audio Unit"},
    Texts{AUHostError::formatNegotiationFailed, "formatNegotiationFailed",
          "Audio Unit does not support required format"},
};

const Texts& textsOf(AUHostError error) {
    for (const Texts& texts : kTexts)
        if (texts.error == error) return texts;
    // An error value without a row falls back to the instantiation failure, so the reference stays
    // valid.
    return kTexts[0];
}

} // namespace

std::string_view message(AUHostError error) {
    return textsOf(error).message;
}

PluginError pluginError(AUHostError error) {
    const Texts& texts = textsOf(error);
    return PluginError{std::string(texts.message), std::string(texts.caseName)};
}

} // namespace kr
