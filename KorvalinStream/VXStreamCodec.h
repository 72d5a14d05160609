#pragma once

#include "KorvalinStream/VXStream.h"
#include "KorvalinStream/VXStreamAudioHeader.h"
#include "KorvalinStream/VXStreamFrame.h"
#include "KorvalinStream/VXStreamFrameType.h"
#include "KorvalinStream/VXStreamHello.h"
#include "KorvalinStream/VXStreamSub.h"
#include "KorvalinStream/VXStreamWireError.h"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

// The bytes of the stream protocol. A frame is a 32-bit big-endian length L,
// then L bytes: "KR", the version byte, the type byte and the payload. Header
// fields are big-endian; only 16-bit samples are little-endian. Every function
// is pure and may be called from any thread.
namespace kr::VXStreamCodec {

inline constexpr uint16_t magic = 0x4B52; // "KR"
inline constexpr int64_t prefixBytes = 4;
inline constexpr int64_t headerBytes = 4;
// Frame header and audio header: the bytes of an audio frame before its samples,
// counted after the length prefix.
inline constexpr int64_t audioHeaderBytes = 32;
// 32 + 16376 frames x 2 channels x 2 bytes is the protocol's largest frame body.
inline constexpr int64_t maxAudioFrames = 16376;

// Bytes of a whole audio frame, length prefix included.
int64_t audioWireBytes(int64_t frames, int64_t channels, bool silent);

// Writes one audio frame into `into`, which has room for audioWireBytes bytes,
// and returns the bytes written. The packet is silent, carries no samples and
// says so in its flags when the header's silent bit is set or `interleaved` is
// null; else `interleaved` holds channels x frames samples. Allocates nothing.
int64_t encodeAudio(const VXStreamAudioHeader& header, const float* interleaved, uint8_t* into);
// The same frame in a buffer of its own.
std::vector<uint8_t> encodeAudio(const VXStreamAudioHeader& header, const float* interleaved);

// A JSON frame of the given type: the body as compact JSON with sorted keys, or
// "{}" when the body cannot be encoded (text that is not UTF-8).
std::vector<uint8_t> json(VXStreamFrameType type, const nlohmann::json& body);
std::vector<uint8_t> encodeHello(const VXStream::Hello& hello);
std::vector<uint8_t> encodeSub(const VXStream::Sub& sub);
std::vector<uint8_t> encodeState(VXStream::StreamState state);
std::vector<uint8_t> encodeBye();
std::vector<uint8_t> encodePing(uint64_t t1);
std::vector<uint8_t> encodePong(uint64_t t1, uint64_t t2, uint64_t t3);

// Decodes one frame body: the L bytes after the length prefix. An audio frame's
// payload views `body`.
std::expected<VXStreamFrame, VXStreamWireError> parse(std::span<const uint8_t> body);

// x 32767, rounded half away from zero and clamped; NaN is 0, so 1.0 and -1.0
// are symmetric and only inputs below about -1.000015 reach -32768.
int16_t floatToPCM16(float sample);
float pcm16ToFloat(int16_t sample);

} // namespace kr::VXStreamCodec
