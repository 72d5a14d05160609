#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kr::test {

// What a reader needs from a WAV file, read chunk by chunk.
struct WAVFile {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    std::optional<uint32_t> factFrames;
    std::string data;

    int64_t frames() const;
    // Sample `index` of the data: a float for format 3, else a 16-bit integer.
    float sample(int64_t index) const;
};

// Parses a file's bytes; fails the test on a header that contradicts itself.
WAVFile parseWAV(const std::string& bytes);

} // namespace kr::test
