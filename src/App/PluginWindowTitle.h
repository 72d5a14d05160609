#pragma once

#include <string>
#include <string_view>

namespace kr {

// The title of a plug-in slot's editor window: "inFx3" is "Input FX 4",
// "outFx0" "Output FX 1", "inst1" "Instrument 2" (a signed number after the
// prefix counts from 0); any other key is its own title.
std::string pluginWindowTitle(std::string_view slotKey);

} // namespace kr
