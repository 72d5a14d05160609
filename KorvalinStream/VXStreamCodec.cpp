/*
 * Turns protocol messages into framed bytes and back. A frame is a big-endian length, a four-byte
 * header of magic, version and type, and the payload; the length counts what follows it. The
 * encoders build a whole frame including the length, whereas parse() takes the body after it,
 * checks the header and hands over to the decoder for the type, returning an error value for what
 * it rejects. Hello, sub and state carry JSON, ping and pong raw 64-bit numbers, and audio a
 * binary header followed by little-endian PCM16 samples.
 */
#include "KorvalinStream/VXStreamCodec.h"

#include "KorvalinStream/ByteOrder.h"
#include "KorvalinStream/VXStreamCodecID.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace kr::VXStreamCodec {

namespace {

using ByteOrder::loadBigEndian;
using ByteOrder::storeBigEndian;
using Frame = VXStreamFrame;
using Bytes = std::span<const uint8_t>;

// Offsets in a frame body (after the length prefix).
constexpr size_t codecOffset = 4;
constexpr size_t channelsOffset = 5;
constexpr size_t flagsOffset = 6;
constexpr size_t seqOffset = 8;
constexpr size_t framesOffset = 12;
constexpr size_t sampleIndexOffset = 16;
constexpr size_t timeOffset = 24;
constexpr int64_t maxChannels = 8;

// length excludes its own four bytes: a ping has 4 header and 8 payload bytes, so it says 12 while
// the frame takes 16.
void writeHeader(uint8_t* out, uint32_t length, VXStreamFrameType type) {
    storeBigEndian(out, length);
    storeBigEndian(out + 4, magic);
    out[6] = VXStream::version;
    out[7] = static_cast<uint8_t>(type);
}

// A frame of the given type whose payload is `payloadBytes` zero bytes, to be filled.
std::vector<uint8_t> frame(VXStreamFrameType type, size_t payloadBytes) {
    std::vector<uint8_t> bytes(prefixBytes + headerBytes + payloadBytes);
    writeHeader(bytes.data(), static_cast<uint32_t>(headerBytes + payloadBytes), type);
    return bytes;
}

template <class T> std::optional<T> decodeJSON(Bytes text) {
    // With exceptions turned off, a syntax error comes back as a discarded value. get() can still
    // throw on a field of the wrong type, hence the try below.
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    try {
        return value.get<T>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Takes a STATE body from the parser's events as a document decodes it into a
// map of texts, without building one: an object whose values are all texts,
// the last of a repeated key counting.
class StateEvents {
public:
    // Has to be asked before state(): in {"state":"live","state":1} the text is still stored, but
    // the key's last value is a number, so the body is not valid.
    bool valid() const { return object_ && mistyped_.empty(); }
    // The "state" text, when the body has one.
    const std::optional<std::string>& state() const { return state_; }

    // The parser calls these handlers by name, and a false from one of them ends the parse.
    bool null() { return other(); }
    bool boolean(bool) { return other(); }
    bool number_integer(int64_t) { return other(); }
    bool number_unsigned(uint64_t) { return other(); }
    bool number_float(double, const std::string&) { return other(); }
    bool binary(nlohmann::json::binary_t&) { return other(); }

    bool string(std::string& value) {
        // At depth 0 the whole document is a bare text, not an object.
        if (depth_ == 0) return false;
        if (depth_ == 1) {
            // A later text makes up for an earlier mistyped value: {"state":1,"state":"live"} is
            // valid and gives "live". Texts nested deeper change nothing, as their key is already
            // marked.
            std::erase(mistyped_, key_);
            if (key_ == "state") state_ = value;
        }
        return true;
    }

    // The outermost object is the body itself; one inside it is a value that is not text and marks
    // its key.
    bool start_object(size_t) {
        if (depth_ == 0)
            object_ = true;
        else
            other();
        ++depth_;
        return true;
    }
    bool start_array(size_t) {
        // Fails for an array as the whole document. Inside the object it marks the key, and
        // parsing goes on.
        if (!other()) return false;
        ++depth_;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        // Keys of nested objects are ignored, so that key_ keeps naming a member of the body.
        if (depth_ == 1) key_ = name;
        return true;
    }

    bool parse_error(size_t, const std::string&, const nlohmann::json::exception&) { return false; }

private:
    // A value that is not text: the body is not an object, or the key's value
    // is mistyped until a later text replaces it.
    bool other() {
        if (depth_ == 0) return false;
        // Marked once even when the key repeats, so the list holds no duplicates.
        if (depth_ == 1 && std::ranges::find(mistyped_, key_) == mistyped_.end())
            mistyped_.push_back(key_);
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    bool object_ = false;
    int64_t depth_ = 0;
    std::string key_;                     // the key of the next value at depth 1
    std::vector<std::string> mistyped_{}; // keys whose last value is not text
    std::optional<std::string> state_;
};

std::expected<Frame, VXStreamWireError> parseState(Bytes payload) {
    StateEvents events;
    if (!nlohmann::json::sax_parse(payload.begin(), payload.end(), &events) || !events.valid())
        return std::unexpected(VXStreamWireError::malformed("JSON Dictionary<String, String>"));
    // A body without the key is accepted and gives a State with no value, unlike a key with a
    // value that is not text.
    if (!events.state()) return Frame{Frame::State{}};
    return Frame{Frame::State{fromRawValue<VXStream::StreamState>(*events.state())}};
}

// "AUDIO payload 1919 ≠ 480×2×2"
std::string payloadMismatch(size_t payloadBytes, const VXStreamAudioHeader& header) {
    return "AUDIO payload " + std::to_string(payloadBytes) + " \u2260 " +
           std::to_string(header.frames) + "\u00D7" + std::to_string(header.channels) + "\u00D72";
}

// Takes the whole body, not the payload, because the field offsets count from the start of the
// frame header.
std::expected<Frame, VXStreamWireError> parseAudio(Bytes body) {
    using Error = VXStreamWireError;
    // Must come before the reads below, which reach to the end of the audio header.
    if (std::ssize(body) < audioHeaderBytes)
        return std::unexpected(Error::malformed("short AUDIO"));
    const uint8_t* p = body.data();
    VXStreamAudioHeader header{.codec = p[codecOffset],
                               .channels = p[channelsOffset],
                               .flags = loadBigEndian<uint16_t>(p + flagsOffset),
                               .seq = loadBigEndian<uint32_t>(p + seqOffset),
                               .frames = loadBigEndian<uint32_t>(p + framesOffset),
                               .sampleIndex = loadBigEndian<uint64_t>(p + sampleIndexOffset),
                               .timeNs = loadBigEndian<uint64_t>(p + timeOffset)};
    if (header.frames < 1 || header.frames > maxAudioFrames)
        return std::unexpected(Error::malformed("AUDIO frames " + std::to_string(header.frames)));
    if (header.channels < 1 || header.channels > maxChannels)
        return std::unexpected(
            Error::malformed("AUDIO channels " + std::to_string(header.channels)));
    auto payload = body.subspan(audioHeaderBytes);
    // A silent packet must be empty whatever its codec. Only for PCM16 does the header determine
    // the size, so payloads of other codecs pass with their length unchecked.
    if (header.isSilent()) {
        if (!payload.empty()) return std::unexpected(Error::malformed("SILENT with payload"));
    } else if (header.codec == static_cast<uint8_t>(VXStreamCodecID::pcm16)) {
        // Two bytes a sample: 2 channels of 480 frames need 1920. Starting from int64_t keeps the
        // product out of 32-bit arithmetic.
        auto expected = int64_t{header.channels} * header.frames * 2;
        if (std::ssize(payload) != expected)
            return std::unexpected(Error::malformed(payloadMismatch(payload.size(), header)));
    }
    return Frame{Frame::Audio{header, payload}};
}

std::expected<Frame, VXStreamWireError> parseHello(Bytes payload) {
    auto hello = VXStream::decodeHello(payload);
    if (!hello) return std::unexpected(VXStreamWireError::malformed("JSON Hello"));
    return Frame{Frame::Hello{std::move(*hello)}};
}

// Serves message types whose JSON converts straight to a struct; what becomes the text of the
// error.
template <class Case, class Body>
std::expected<Frame, VXStreamWireError> parseBody(Bytes payload, const char* what) {
    auto body = decodeJSON<Body>(payload);
    if (!body) return std::unexpected(VXStreamWireError::malformed(what));
    return Frame{Case{std::move(*body)}};
}

} // namespace

// The size of the whole frame, length prefix included. 480 stereo frames take 4 + 32 + 1920 = 1956
// bytes, and the same packet sent as silence takes 36.
int64_t audioWireBytes(int64_t frames, int64_t channels, bool silent) {
    return prefixBytes + audioHeaderBytes + (silent ? 0 : frames * channels * 2);
}

// Writes a whole frame and returns its size; into must have room for audioWireBytes() of the same
// frames, channels and silence. The samples always go out as PCM16, while header.codec is copied
// as given, so the caller has to set it to match.
int64_t encodeAudio(const VXStreamAudioHeader& header, const float* interleaved, uint8_t* into) {
    // Null samples count as silence, and the flag is then added below, since parse() accepts an
    // empty PCM16 payload only with it.
    bool silent = header.isSilent() || interleaved == nullptr;
    int64_t total = audioWireBytes(header.frames, header.channels, silent);
    writeHeader(into, static_cast<uint32_t>(total - prefixBytes), VXStreamFrameType::audio);
    uint8_t* p = into + prefixBytes;
    p[codecOffset] = header.codec;
    p[channelsOffset] = header.channels;
    auto flags = static_cast<uint16_t>(header.flags | (silent ? VXStreamAudioHeader::silent : 0));
    storeBigEndian(p + flagsOffset, flags);
    storeBigEndian(p + seqOffset, header.seq);
    storeBigEndian(p + framesOffset, header.frames);
    storeBigEndian(p + sampleIndexOffset, header.sampleIndex);
    storeBigEndian(p + timeOffset, header.timeNs);
    if (!silent) {
        uint8_t* samples = p + audioHeaderBytes;
        size_t count = size_t{header.channels} * header.frames;
        // Samples are little-endian, unlike the header fields around them.
        for (size_t i = 0; i < count; ++i)
            ByteOrder::storeLittleEndian16(samples + 2 * i, floatToPCM16(interleaved[i]));
    }
    return total;
}

std::vector<uint8_t> encodeAudio(const VXStreamAudioHeader& header, const float* interleaved) {
    // Must follow the same rule as the overload called below, or the buffer would not match what
    // that one writes.
    bool silent = header.isSilent() || interleaved == nullptr;
    std::vector<uint8_t> bytes(audioWireBytes(header.frames, header.channels, silent));
    encodeAudio(header, interleaved, bytes.data());
    return bytes;
}

std::vector<uint8_t> json(VXStreamFrameType type, const nlohmann::json& body) {
    std::string text;
    try {
        // Throws on text that is not valid UTF-8; the frame is then sent with an empty object
        // instead of letting the exception out.
        text = body.dump(); // compact; objects keep their keys sorted
    } catch (const nlohmann::json::exception&) {
        text = "{}";
    }
    auto bytes = frame(type, text.size());
    std::memcpy(bytes.data() + prefixBytes + headerBytes, text.data(), text.size());
    return bytes;
}

std::vector<uint8_t> encodeHello(const VXStream::Hello& hello) {
    return json(VXStreamFrameType::hello, hello);
}

std::vector<uint8_t> encodeSub(const VXStream::Sub& sub) {
    return json(VXStreamFrameType::sub, sub);
}

std::vector<uint8_t> encodeState(VXStream::StreamState state) {
    return json(VXStreamFrameType::state, {{"state", rawValue(state)}});
}

std::vector<uint8_t> encodeBye() {
    return frame(VXStreamFrameType::bye, 0);
}

std::vector<uint8_t> encodePing(uint64_t t1) {
    auto bytes = frame(VXStreamFrameType::ping, 8);
    // Offset 8 is the first payload byte, after the length and the header.
    storeBigEndian(bytes.data() + 8, t1);
    return bytes;
}

// The three times stand in the order in which parse() reads them back, at payload offsets 0, 8 and
// 16.
std::vector<uint8_t> encodePong(uint64_t t1, uint64_t t2, uint64_t t3) {
    auto bytes = frame(VXStreamFrameType::pong, 24);
    storeBigEndian(bytes.data() + 8, t1);
    storeBigEndian(bytes.data() + 16, t2);
    storeBigEndian(bytes.data() + 24, t3);
    return bytes;
}

// body starts at the magic; the caller has already taken off the length. Magic and version are
// checked before the type, so a frame of another version is refused before its payload is
// interpreted.
std::expected<VXStreamFrame, VXStreamWireError> parse(std::span<const uint8_t> body) {
    using Error = VXStreamWireError;
    if (std::ssize(body) < headerBytes) return std::unexpected(Error::badLength(std::ssize(body)));
    if (loadBigEndian<uint16_t>(body.data()) != magic) return std::unexpected(Error::badMagic());
    if (body[2] != VXStream::version) return std::unexpected(Error::unsupportedVersion(body[2]));
    auto payload = body.subspan(headerBytes);
    switch (static_cast<VXStreamFrameType>(body[3])) {
    case VXStreamFrameType::hello:
        return parseHello(payload);
    // Gets the body with its header, unlike the other decoders.
    case VXStreamFrameType::audio:
        return parseAudio(body);
    case VXStreamFrameType::state:
        return parseState(payload);
    case VXStreamFrameType::bye:
        return Frame{Frame::Bye{}};
    case VXStreamFrameType::sub:
        return parseBody<Frame::Sub, VXStream::Sub>(payload, "JSON Sub");
    case VXStreamFrameType::ping:
        // Only a minimum: bytes after the expected numbers are ignored, here and for a pong.
        if (payload.size() < 8) return std::unexpected(Error::malformed("short PING"));
        return Frame{Frame::Ping{loadBigEndian<uint64_t>(payload.data())}};
    case VXStreamFrameType::pong:
        if (payload.size() < 24) return std::unexpected(Error::malformed("short PONG"));
        return Frame{Frame::Pong{loadBigEndian<uint64_t>(payload.data()),
                                 loadBigEndian<uint64_t>(payload.data() + 8),
                                 loadBigEndian<uint64_t>(payload.data() + 16)}};
    }
    // A type outside the switch is not an error; the caller gets its number and can skip the
    // frame.
    return Frame{Frame::Unknown{body[3]}};
}

// Full scale is 32767 on both sides, so 1.0 gives 32767 and -1.0 gives -32767; -32768 is reached
// only by samples beyond -1.0.
int16_t floatToPCM16(float sample) {
    float scaled = sample * 32767.0f;
    // Tested first, because NaN fails both comparisons below and would reach the integer
    // conversion, which is undefined for it. The two limits do the same for values outside the
    // 16-bit range, infinities included.
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32766.5f) return 32767;   // rounds to 32767 or above
    if (scaled <= -32767.5f) return -32768; // rounds to -32768 or below
    // Half away from zero without a library call: in double, adding the half is
    // exact, and the conversion truncates.
    double value = static_cast<double>(scaled);
    // 0.5 scales to 16383.5 and becomes 16384; -0.5 becomes -16384, as the added half takes the
    // sign of the value.
    return static_cast<int16_t>(value + std::copysign(0.5, value));
}

// Uses the same scale as floatToPCM16, so -32768 comes out slightly below -1.0.
float pcm16ToFloat(int16_t sample) {
    return static_cast<float>(sample) * (1.0f / 32767.0f);
}

} // namespace kr::VXStreamCodec
