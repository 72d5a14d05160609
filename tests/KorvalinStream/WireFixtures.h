#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Frames of the stream protocol written out byte by byte from the wire layout,
// independent of the encoder under test.
namespace kr::test {

using Bytes = std::vector<uint8_t>;

// "4B 52 01" -> {0x4B, 0x52, 0x01}; spaces are ignored.
inline Bytes hex(std::string_view text) {
    auto nibble = [](char c) -> uint8_t {
        return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    Bytes bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        bytes.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
        ++i;
    }
    return bytes;
}

inline Bytes ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The bytes after the length prefix.
inline std::span<const uint8_t> body(const Bytes& frame) {
    return std::span<const uint8_t>(frame).subspan(4);
}

// A frame body (after the length prefix) of type `type` ("01" for hello) whose
// payload is `text`.
inline Bytes jsonBody(const char* type, std::string_view text) {
    return concat({hex(std::string("4B 52 01 ") + type), ascii(text)});
}

inline const Bytes byeFrame = hex("00 00 00 04 4B 52 01 04");
inline const Bytes pingFrame = hex("00 00 00 0C 4B 52 01 11  00 00 00 00 00 00 00 01");
inline const Bytes pongFrame = hex("00 00 00 1C 4B 52 01 12  00 00 00 00 00 00 00 01"
                                   "  00 00 00 00 00 00 00 02  00 00 00 00 00 00 00 03");
inline const Bytes stateFrame =
    concat({hex("00 00 00 16 4B 52 01 03"), ascii(R"({"state":"paused"})")});
inline const Bytes subFrame =
    concat({hex("00 00 00 18 4B 52 01 10"), ascii(R"({"an":"X","dev":"Y"})")});
inline const Bytes helloFrame =
    concat({hex("00 00 00 BF 4B 52 01 01"),
            ascii(R"({"an":"Korvalin","app":"korvalin-mac","ch":2,"codec":"pcm16","dev":"Studio",)"
                  R"("frames":480,"idx":960,"kind":"output","latNs":5000000,"os":"linux",)"
                  R"("rate":48000,"sid":"0a1b2c3d","tref":"out"})")});
// pcm16, 2 channels, discontinuity, seq 0x01020304, 2 frames, sample index
// 0x1122334455667788, 1 s; samples 1.0, -1.0, 0.5, 0.0.
inline const Bytes audioFrame = hex("00 00 00 28 4B 52 01 02  01 02 00 01  01 02 03 04"
                                    "  00 00 00 02  11 22 33 44 55 66 77 88"
                                    "  00 00 00 00 3B 9A CA 00  FF 7F 01 80 00 40 00 00");
// The same header without samples: the silent bit is set as well.
inline const Bytes silentAudioFrame = hex("00 00 00 20 4B 52 01 02  01 02 00 03  01 02 03 04"
                                          "  00 00 00 02  11 22 33 44 55 66 77 88"
                                          "  00 00 00 00 3B 9A CA 00");

inline const std::vector<Bytes>& validFrames() {
    static const std::vector<Bytes> frames{byeFrame, pingFrame,  pongFrame,  stateFrame,
                                           subFrame, helloFrame, audioFrame, silentAudioFrame};
    return frames;
}

} // namespace kr::test
