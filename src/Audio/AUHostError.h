#pragma once

#include "Platform/Plugins/PluginError.h"

#include <string_view>

namespace kr {

// The plug-in host's own reasons for failing a load.
enum class AUHostError { instantiationFailed, formatNegotiationFailed };

std::string_view message(AUHostError error);
// The error as a load's completion receives it.
PluginError pluginError(AUHostError error);

} // namespace kr
