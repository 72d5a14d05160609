#pragma once

#include "Platform/Audio/VirtualAudioDevice.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kr {

// "silence", "tone:<Hz>" or "wav:<file>": the signal of the virtual input.
std::expected<VirtualInputSignal, std::string> parseVirtualInput(std::string_view text);
// "wav:<file>": where the virtual output is written.
std::expected<std::filesystem::path, std::string> parseVirtualOutput(std::string_view text);

} // namespace kr
