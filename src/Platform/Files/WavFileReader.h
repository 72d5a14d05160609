#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kr {

// Decoded audio of a WAV file: one plane of floats per channel.
struct WavAudio {
    double sampleRate = 0;
    std::vector<std::vector<float>> channels;

    size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

// Reads integer PCM (8, 16, 24, 32 bits) and float (32, 64 bits) WAV files,
// plain or extensible. A data chunk cut short gives the whole frames present.
std::expected<WavAudio, std::string> readWavFile(const std::filesystem::path& path);
std::expected<WavAudio, std::string> decodeWav(std::span<const std::byte> bytes);

} // namespace kr
