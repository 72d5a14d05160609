/*
 * Pins the wire format of the stream codec by running encoders and the parser against byte
 * fixtures and hand-built bodies. An encoded packet is a 4-byte big-endian length, then the body
 * it counts: magic 4B 52, version 01, a type byte and the type's own fields or JSON. The parser is
 * given the body without the length, so the bodies built here leave it out. One test runs each
 * frame type in both directions; others cover packet sizes, sample conversion and JSON text. The
 * last two list what the parser refuses, with the exact error, and what it lets through.
 */
#include "KorvalinStream/VXStreamCodec.h"

#include "WireFixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace kr {
namespace {

using test::ascii;
using test::body;
using test::Bytes;
using test::concat;
using test::hex;
using test::jsonBody;
namespace Codec = VXStreamCodec;
using CodecFrame = VXStreamFrame;

// The bytes within seq and within sampleIndex all differ, so a swapped byte order or a shifted
// field shows up in the comparison with the fixture.
VXStreamAudioHeader fixtureHeader() {
    return {.codec = 1,
            .channels = 2,
            .flags = VXStreamAudioHeader::discontinuity,
            .seq = 0x01020304,
            .frames = 2,
            .sampleIndex = 0x1122334455667788,
            .timeNs = 1'000'000'000};
}

// Interleaved samples for the header above: 2 frames of 2 channels make 4 values, or 8 payload
// bytes as 16-bit PCM.
const float fixtureSamples[] = {1.0f, -1.0f, 0.5f, 0.0f};

// Sets os too, which is optional; the JSON test resets it to show that an absent value leaves its
// key out altogether.
VXStream::Hello studioHello() {
    return {.app = "korvalin-mac",
            .an = "Korvalin",
            .kind = "output",
            .dev = "Studio",
            .sid = "0a1b2c3d",
            .codec = "pcm16",
            .ch = 2,
            .rate = 48000,
            .frames = 480,
            .tref = "out",
            .latNs = 5'000'000,
            .idx = 960,
            .os = "linux"};
}

// One row holds both directions: `encoded` is compared with `fixture`, and parsing `fixture` must
// give `decoded`. The fixture is held by reference, so it has to outlive the table.
struct FrameCase {
    const char* name;
    Bytes encoded;
    const Bytes& fixture;
    CodecFrame decoded;
};

// Each frame type: the encoder writes the fixture byte for byte, and the
// fixture parses back to the frame.
TEST(VXStreamCodec, FramesMatchTheWireLayoutBothWays) {
    auto header = fixtureHeader();
    auto silentHeader = header;
    silentHeader.flags |= VXStreamAudioHeader::silent;
    // The audio payload starts at body byte 32: 4 bytes of magic, version and type, then codec 1,
    // channels 1, flags 2, seq 4, frames 4, sample index 8 and time 8.
    auto audioPayload = body(test::audioFrame).subspan(32);
    // The last two rows reach the same bytes by different routes. Null samples make the encoder
    // set the silent bit itself, while a header already marked silent makes it drop the samples it
    // was given. The discontinuity flag survives in both.
    const FrameCase cases[] = {
        {"bye", Codec::encodeBye(), test::byeFrame, CodecFrame{CodecFrame::Bye{}}},
        {"ping", Codec::encodePing(1), test::pingFrame, CodecFrame{CodecFrame::Ping{1}}},
        {"pong", Codec::encodePong(1, 2, 3), test::pongFrame,
         CodecFrame{CodecFrame::Pong{1, 2, 3}}},
        {"state", Codec::encodeState(VXStream::StreamState::paused), test::stateFrame,
         CodecFrame{CodecFrame::State{VXStream::StreamState::paused}}},
        {"sub", Codec::encodeSub({.an = "X", .dev = "Y"}), test::subFrame,
         CodecFrame{CodecFrame::Sub{{.an = "X", .dev = "Y"}}}},
        {"hello", Codec::encodeHello(studioHello()), test::helloFrame,
         CodecFrame{CodecFrame::Hello{studioHello()}}},
        {"audio", Codec::encodeAudio(header, fixtureSamples), test::audioFrame,
         CodecFrame{CodecFrame::Audio{header, audioPayload}}},
        {"audio without samples", Codec::encodeAudio(header, nullptr), test::silentAudioFrame,
         CodecFrame{CodecFrame::Audio{silentHeader, {}}}},
        {"silent audio", Codec::encodeAudio(silentHeader, fixtureSamples), test::silentAudioFrame,
         CodecFrame{CodecFrame::Audio{silentHeader, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoded, c.fixture);
        auto parsed = Codec::parse(body(c.fixture));
        // Stops the test before `*parsed` is read from a failed result. The error text is
        // evaluated only when the assertion fails, so `error()` is not called on a successful
        // parse.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, c.decoded);
    }
}

TEST(VXStreamCodec, AudioPacketSizesFollowChannelsAndFrames) {
    // 480 frames of 2 channels at 2 bytes each are 1920 payload bytes. With the 32-byte audio
    // header the body is 1952, the value in the length prefix, and the prefix's own 4 bytes bring
    // the packet to 1956.
    std::vector<float> samples(480 * 2, 0.25f);
    VXStreamAudioHeader header{.codec = 1, .channels = 2, .frames = 480};
    auto packet = Codec::encodeAudio(header, samples.data());
    ASSERT_EQ(packet.size(), 1956u);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 4), hex("00 00 07 A0")); // 1952
    EXPECT_EQ(Codec::audioWireBytes(480, 2, false), 1956);

    // Either the flag or null samples alone is enough for a silent packet. It keeps the header's
    // frame count but carries no payload: 4 + 32 = 36 bytes, with a length prefix of 0x20.
    for (bool silentFlag : {true, false}) {
        auto silent = header;
        if (silentFlag) silent.flags = VXStreamAudioHeader::silent;
        auto bytes = Codec::encodeAudio(silent, silentFlag ? samples.data() : nullptr);
        ASSERT_EQ(bytes.size(), 36u);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), hex("00 00 00 20"));
        // Packet byte 11 is the low byte of the big-endian flags: 4 prefix bytes, 4 of frame
        // header, codec, channels, then the high flags byte at 10.
        EXPECT_EQ(bytes[11], 0x02) << "silent bit";
    }
    EXPECT_EQ(Codec::audioWireBytes(480, 2, true), 36);

    // The version into caller memory writes the same bytes and reports their count.
    Bytes memory(2000, 0xEE);
    EXPECT_EQ(Codec::encodeAudio(header, samples.data(), memory.data()), 1956);
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 1956), packet);
    // The 0xEE filler just past the packet must survive, which shows that the encoder writes no
    // further than the count it returns.
    EXPECT_EQ(memory[1956], 0xEE);
}

TEST(VXStreamCodec, SamplesAreScaledRoundedAndClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The scale is 32767, so -1.0 gives -32767 and -32768 is reached only from below -1.0. For
    // example, -1.00002 scales to about -32767.66 and rounds to -32768, while -1.00001 gives about
    // -32767.33 and stays at -32767. Larger magnitudes and infinities clamp to the 16-bit limits,
    // and NaN becomes 0.
    const std::pair<float, int16_t> cases[] = {
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.5f, 16384},
        {-0.5f, -16384},
        {0.0f, 0},
        {nan, 0},
        {2.0f, 32767},
        {-2.0f, -32768},
        {inf, 32767},
        {-inf, -32768},
        {-1.00002f, -32768},
        {-1.00001f, -32767},
        {1.0f / 32767.0f, 1},
        // Products of exactly n + 0.5 round away from zero, not to even.
        {2.5f / 32767.0f, 3},
        {-2.5f / 32767.0f, -3},
    };
    for (auto [sample, pcm] : cases)
        EXPECT_EQ(Codec::floatToPCM16(sample), pcm) << sample;

    EXPECT_EQ(Codec::pcm16ToFloat(32767), 1.0f);
    EXPECT_EQ(Codec::pcm16ToFloat(0), 0.0f);
    // Dividing by 32767 takes -32768 slightly below -1.0, so code that uses decoded samples can't
    // assume a range of exactly -1 to 1.
    EXPECT_LT(Codec::pcm16ToFloat(-32768), -1.0f);
    EXPECT_FLOAT_EQ(Codec::pcm16ToFloat(16384), 16384.0f / 32767.0f);
}

TEST(VXStreamCodec, JSONBodiesAreCompactSortedAndFallBackToEmptyObject) {
    // Skips 8 bytes, the length prefix and the frame header, to leave only the JSON text.
    auto text = [](const Bytes& frame) { return std::string(frame.begin() + 8, frame.end()); };
    auto hello = studioHello();
    hello.os.reset();
    EXPECT_EQ(text(Codec::encodeHello(hello)),
              R"({"an":"Korvalin","app":"korvalin-mac","ch":2,"codec":"pcm16","dev":"Studio",)"
              R"("frames":480,"idx":960,"kind":"output","latNs":5000000,"rate":48000,)"
              R"("sid":"0a1b2c3d","tref":"out"})");
    EXPECT_EQ(text(Codec::encodeSub({.app = "nimbra", .an = "A", .dev = "D", .probe = true})),
              R"({"an":"A","app":"nimbra","dev":"D","probe":true})");

    // A device name that is not UTF-8 cannot be encoded: the frame carries "{}".
    hello.dev = "Studio\xFF";
    // The length is 6: 4 header bytes plus the two characters of "{}". The whole body is replaced,
    // not just the bad field.
    EXPECT_EQ(Codec::encodeHello(hello), concat({hex("00 00 00 06 4B 52 01 01"), ascii("{}")}));
}

// `body` goes to the parser as it stands, without a length prefix.
struct BadFrame {
    const char* name;
    Bytes body;
    VXStreamWireError error;
};

// An audio body: frame header, codec, channels, flags, seq 0, frames,
// sample index 0, time 0, then `payloadBytes` zero bytes.
Bytes audioBody(uint8_t codec, uint8_t channels, uint16_t flags, uint32_t frames,
                size_t payloadBytes) {
    Bytes bytes = hex("4B 52 01 02");
    bytes.insert(bytes.end(),
                 {codec, channels, static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)});
    // Eight bytes are filled so far, so growing to 12 writes the zero seq. The frame count then
    // lands at 12 to 15, high byte first, and the later resize to 32 zeroes the sample index and
    // time.
    bytes.resize(12, 0);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(frames >> shift));
    bytes.resize(32 + payloadBytes, 0);
    return bytes;
}

TEST(VXStreamCodec, MalformedBodiesGiveTheirError) {
    using E = VXStreamWireError;
    const char* helloWithoutLatNs =
        R"({"an":"K","app":"k","ch":2,"codec":"pcm16","dev":"D","frames":480,"idx":0,)"
        R"("kind":"output","rate":48000,"sid":"0a1b2c3d","tref":"out"})";
    // One byte under the 32-byte minimum. Its other fields are valid, so only the length can be
    // the cause of the error.
    auto shortAudio = audioBody(1, 2, 0, 1, 0);
    shortAudio.pop_back();
    // Several rows fix the order of the checks, because their bodies break more than one rule:
    // magic comes before version, version before the type's own length, frames before channels,
    // and channels before payload size. Valid ranges are 1 to 16376 frames and 1 to 8 channels. A
    // pcm16 payload must be exactly frames × channels × 2, so 480 stereo frames need 1920 bytes
    // and 1919 fails. In a state body one value that isn't a string spoils the whole object, even
    // under a key the codec doesn't use.
    const BadFrame cases[] = {
        {"empty", {}, E::badLength(0)},
        {"3 bytes", hex("4B 52 01"), E::badLength(3)},
        {"magic before version", hex("4B 53 02 04"), E::badMagic()},
        {"version 2", hex("4B 52 02 04"), E::unsupportedVersion(2)},
        {"version 0", hex("4B 52 00 11"), E::unsupportedVersion(0)},
        {"short audio", shortAudio, E::malformed("short AUDIO")},
        {"0 frames", audioBody(1, 2, 0, 0, 0), E::malformed("AUDIO frames 0")},
        {"16377 frames", audioBody(1, 2, 0, 16377, 0), E::malformed("AUDIO frames 16377")},
        {"frames before channels", audioBody(1, 0, 0, 0, 0), E::malformed("AUDIO frames 0")},
        {"0 channels", audioBody(1, 0, 0, 480, 0), E::malformed("AUDIO channels 0")},
        {"9 channels", audioBody(1, 9, 0, 480, 0), E::malformed("AUDIO channels 9")},
        {"silent with payload", audioBody(1, 2, 0x0002, 480, 1),
         E::malformed("SILENT with payload")},
        {"pcm16 payload one byte short", audioBody(1, 2, 0, 480, 1919),
         E::malformed("AUDIO payload 1919 \u2260 480\u00D72\u00D72")},
        {"pcm16 payload one byte long", audioBody(1, 1, 0, 1, 3),
         E::malformed("AUDIO payload 3 \u2260 1\u00D71\u00D72")},
        {"hello not JSON", jsonBody("01", "{\"an\":"), E::malformed("JSON Hello")},
        {"hello without latNs", jsonBody("01", helloWithoutLatNs), E::malformed("JSON Hello")},
        {"hello with text channels", jsonBody("01", R"({"ch":"2"})"), E::malformed("JSON Hello")},
        {"sub without dev", jsonBody("10", R"({"an":"X"})"), E::malformed("JSON Sub")},
        {"sub with text probe", jsonBody("10", R"({"an":"X","dev":"Y","probe":"yes"})"),
         E::malformed("JSON Sub")},
        {"sub as array", jsonBody("10", R"(["X","Y"])"), E::malformed("JSON Sub")},
        {"state number", jsonBody("03", R"({"state":1})"),
         E::malformed("JSON Dictionary<String, String>")},
        {"state other number", jsonBody("03", R"({"state":"live","n":1})"),
         E::malformed("JSON Dictionary<String, String>")},
        {"state text", jsonBody("03", R"("live")"),
         E::malformed("JSON Dictionary<String, String>")},
        {"state not UTF-8", jsonBody("03", "{\"state\":\"\xC3\"}"),
         E::malformed("JSON Dictionary<String, String>")},
        {"state repeated, last a number", jsonBody("03", R"({"state":"live","state":1})"),
         E::malformed("JSON Dictionary<String, String>")},
        {"state other object", jsonBody("03", R"({"state":"live","n":{"m":"x"}})"),
         E::malformed("JSON Dictionary<String, String>")},
        {"short ping", hex("4B 52 01 11  00 00 00 00 00 00 00"), E::malformed("short PING")},
        {"short pong", concat({hex("4B 52 01 12"), Bytes(23, 0)}), E::malformed("short PONG")},
    };
    for (const auto& c : cases) {
        auto parsed = Codec::parse(c.body);
        // Reading `error()` is valid only on a failed result, so an unexpected success must end
        // the test here.
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
}

TEST(VXStreamCodec, AcceptsWhatItDoesNotCheck) {
    // A failed parse is reported and then replaced by a Bye frame, so the remaining checks still
    // run.
    auto parsed = [](const Bytes& bytes) {
        auto frame = Codec::parse(bytes);
        EXPECT_TRUE(frame) << frame.error();
        return frame.value_or(CodecFrame{CodecFrame::Bye{}});
    };
    // An unknown type isn't an error: the frame keeps the type number and ignores the rest. Bye
    // and ping likewise tolerate trailing bytes, and the ping value 256 comes from its first 8
    // bytes alone.
    EXPECT_EQ(parsed(hex("4B 52 01 05  FF FF")), CodecFrame{CodecFrame::Unknown{5}});
    EXPECT_EQ(parsed(hex("4B 52 01 04  00")), CodecFrame{CodecFrame::Bye{}});
    EXPECT_EQ(parsed(hex("4B 52 01 11  00 00 00 00 00 00 01 00  AA")),
              CodecFrame{CodecFrame::Ping{256}});

    // Other codecs carry any payload; the largest packet is accepted.
    auto opus = parsed(audioBody(3, 2, 0, 480, 7));
    auto* audio = std::get_if<CodecFrame::Audio>(&opus.value);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->header.codec, 3);
    EXPECT_EQ(audio->payload.size(), 7u);
    // Both limits at once: 16376 frames of 8 channels, with the exact payload that pcm16 demands.
    EXPECT_TRUE(Codec::parse(audioBody(1, 8, 0, 16376, 16376 * 8 * 2)));

    // Unknown or missing states, and keys a body does not declare.
    using State = VXStream::StreamState;
    EXPECT_EQ(parsed(jsonBody("03", R"({"state":"loud"})")), CodecFrame{CodecFrame::State{}});
    EXPECT_EQ(parsed(jsonBody("03", "{}")), CodecFrame{CodecFrame::State{}});
    EXPECT_EQ(parsed(jsonBody("03", R"({"other":"x","state":"live"})")),
              CodecFrame{CodecFrame::State{State::live}});
    // The last of a repeated key counts.
    EXPECT_EQ(parsed(jsonBody("03", R"({"n":[1],"state":1,"n":"x","state":"paused"})")),
              CodecFrame{CodecFrame::State{State::paused}});
    EXPECT_EQ(parsed(jsonBody("10", R"({"an":"X","dev":"Y","extra":[1,2]})")),
              (CodecFrame{CodecFrame::Sub{{.an = "X", .dev = "Y"}}}));
}

} // namespace
} // namespace kr
