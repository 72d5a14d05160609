#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kr {

class KerfinBuffer;

// The sampler's own RIFF writer: 16-bit stereo PCM at the buffer's rate
// (truncated), every sample soft-clipped; frames past the capacity are silent.
std::string kerfinWavBytes(const KerfinBuffer& buffer, int64_t frames);

// Writes the file atomically, so a failure leaves an existing file as it was,
// and prints one line either way. Nothing for fewer than one frame.
void writeKerfinWav(const KerfinBuffer& buffer, int64_t frames, const std::filesystem::path& url);

} // namespace kr
