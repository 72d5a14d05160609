/*
 * Builds WAV files in memory as strings, from the inside out: samples and format go into chunks,
 * and the chunks into a RIFF container. Sizes and alignment can be set wrong on purpose.
 */
#pragma once

#include <cstdint>
#include <string>

// WAV files written byte by byte, independent of the reader under test.
namespace kr::test {

struct Fmt {
    uint16_t encoding = 1;
    uint16_t channels = 1;
    uint32_t rate = 48000;
    uint16_t bits = 16;
    int blockAlign = -1;             // -1: the right one
    uint16_t extensibleEncoding = 0; // 0: a plain fmt chunk
};

// Little-endian, low byte first: 0xFFFE in two bytes gives FE FF. At most 8 bytes, as a shift by
// 64 would be undefined.
inline void put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += char(value >> (8 * i) & 0xFF);
}

// The declared size is written unchecked, so it may disagree with the body. An odd body gets a pad
// byte that the size does not count.
inline std::string chunk(const std::string& id, const std::string& body, uint32_t declared) {
    std::string out = id;
    put(out, declared, 4);
    return out + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

inline std::string fmtChunk(const Fmt& fmt) {
    std::string body;
    // Two channels of 16 bits give 2 * 16 / 8 = 4 bytes a frame.
    const uint16_t align =
        fmt.blockAlign >= 0 ? uint16_t(fmt.blockAlign) : uint16_t(fmt.channels * fmt.bits / 8);
    put(body, fmt.extensibleEncoding ? 0xFFFE : fmt.encoding, 2);
    put(body, fmt.channels, 2);
    put(body, fmt.rate, 4);
    put(body, uint64_t{fmt.rate} * align, 4);
    put(body, align, 2);
    put(body, fmt.bits, 2);
    if (fmt.extensibleEncoding) {
        // The extension's size: 2 + 4 + 2 + 14 = 22 bytes follow.
        put(body, 22, 2);
        put(body, fmt.bits, 2);
        put(body, 0, 4);
        put(body, fmt.extensibleEncoding, 2);
        body += std::string(14, '\0');
    }
    return chunk("fmt ", body, uint32_t(body.size()));
}

inline std::string riff(const std::string& chunks) {
    std::string out = "RIFF";
    // The 4 counts the "WAVE" tag, which the RIFF size includes.
    put(out, 4 + chunks.size(), 4);
    return out + "WAVE" + chunks;
}

inline std::string wav(const Fmt& fmt, const std::string& samples) {
    return riff(fmtChunk(fmt) + chunk("data", samples, uint32_t(samples.size())));
}

inline std::string bytesOf(uint64_t value, int count) {
    std::string out;
    put(out, value, count);
    return out;
}

} // namespace kr::test
