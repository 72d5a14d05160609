/*
 * Parses WAV bytes into a WAVFile by walking the chunks, checking the sizes against each other
 * with EXPECT, so parsing goes on after a mismatch.
 */
#include "support/WAVFile.h"

#include <bit>
#include <cstring>
#include <gtest/gtest.h>

namespace kr::test {

namespace {

// memcpy allows any offset; the bytes are taken in the host's order, which must be little-endian.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

uint16_t le16(const std::string& bytes, size_t at) {
    uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

} // namespace

int64_t WAVFile::frames() const {
    // With 2 channels of 16 bits a frame takes 4 bytes, so 400 bytes are 100 frames. Channels and
    // bits must not be zero.
    return int64_t(data.size()) / (channels * bitsPerSample / 8);
}

float WAVFile::sample(int64_t index) const {
    if (formatTag == 3) {
        uint32_t bits = 0;
        std::memcpy(&bits, data.data() + 4 * index, 4);
        return std::bit_cast<float>(bits);
    }
    int16_t value = 0;
    std::memcpy(&value, data.data() + 2 * index, 2);
    // Not scaled to -1...1: a stored 16384 comes back as 16384.0.
    return value;
}

WAVFile parseWAV(const std::string& bytes) {
    WAVFile wav;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    // The RIFF size leaves out the first 8 bytes, its own field included.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = le32(bytes, at + 4);
        const size_t body = at + 8;
        if (id == "fmt ") {
            wav.formatTag = le16(bytes, body);
            wav.channels = le16(bytes, body + 2);
            wav.sampleRate = le32(bytes, body + 4);
            EXPECT_EQ(le32(bytes, body + 8), wav.sampleRate * le16(bytes, body + 12));
            wav.bitsPerSample = le16(bytes, body + 14);
            EXPECT_EQ(le16(bytes, body + 12), wav.channels * wav.bitsPerSample / 8);
        } else if (id == "fact") {
            wav.factFrames = le32(bytes, body);
        } else if (id == "data") {
            wav.data = bytes.substr(body, size);
            // substr stops at the end of the file, so a cut-off data chunk shows here.
            EXPECT_EQ(wav.data.size(), size);
        }
        // Chunks are padded to even length: a body at 20 of size 5 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    return wav;
}

} // namespace kr::test
