#include "KorvalinStream/VXStreamCodec.h"
#include "KorvalinStream/VXStreamFrameReader.h"
#include "WireFixtures.h"

#include <gtest/gtest.h>
#include <random>

// Random and damaged input through the parser and the reader. Under the
// sanitizer build any out-of-bounds read or undefined behaviour fails the run.
namespace kr {
namespace {

using test::Bytes;

// A frame's parse result must be a frame or an error that says what is wrong.
void expectSound(const std::expected<VXStreamFrame, VXStreamWireError>& parsed, size_t size) {
    if (parsed) return;
    const auto& error = parsed.error();
    switch (error.code) {
    case VXStreamWireError::Code::badLength:
        EXPECT_EQ(error.length, static_cast<int64_t>(size));
        EXPECT_LT(error.length, 4);
        break;
    case VXStreamWireError::Code::malformed:
        EXPECT_FALSE(error.detail.empty());
        break;
    case VXStreamWireError::Code::unsupportedVersion:
    case VXStreamWireError::Code::badMagic:
        break;
    case VXStreamWireError::Code::overflow:
        ADD_FAILURE() << "parse never overflows";
        break;
    }
}

// Random bodies; most start with a valid header so that the typed decoders run.
TEST(VXStreamFuzz, RandomBodiesParseOrFailCleanly) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> length(0, 96);
    const uint8_t types[] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x11, 0x12, 0x7F};
    for (int i = 0; i < 50'000; ++i) {
        Bytes body(length(random));
        for (auto& b : body)
            b = static_cast<uint8_t>(byte(random));
        if (body.size() >= 4 && i % 4 != 0) {
            body[0] = 0x4B;
            body[1] = 0x52;
            body[2] = 1;
            body[3] = types[static_cast<size_t>(byte(random)) % std::size(types)];
        }
        expectSound(VXStreamCodec::parse(body), body.size());
    }
}

// A stream of valid frames, damaged at random (bytes changed, dropped or
// inserted), read in random chunks the way a connection does: drain after each
// append, close at the first error.
TEST(VXStreamFuzz, DamagedStreamsThroughAReader) {
    std::vector<Bytes> frames;
    for (int round = 0; round < 4; ++round)
        frames.insert(frames.end(), test::validFrames().begin(), test::validFrames().end());
    const auto clean = test::concat(frames);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 3000; ++i) {
        auto stream = clean;
        std::uniform_int_distribution<int> edits(1, 8);
        for (int e = edits(random); e > 0; --e) {
            size_t at = std::uniform_int_distribution<size_t>(0, stream.size() - 1)(random);
            switch (byte(random) % 3) {
            case 0:
                stream[at] = static_cast<uint8_t>(byte(random));
                break;
            case 1:
                stream.erase(stream.begin() + static_cast<ptrdiff_t>(at));
                break;
            case 2:
                stream.insert(stream.begin() + static_cast<ptrdiff_t>(at),
                              static_cast<uint8_t>(byte(random)));
                break;
            }
        }
        VXStreamFrameReader reader(0, 256);
        bool open = true;
        for (size_t at = 0; open && at < stream.size();) {
            size_t n = std::min<size_t>(std::uniform_int_distribution<size_t>(1, 300)(random),
                                        stream.size() - at);
            open = reader.append({stream.data() + at, n}).has_value();
            at += n;
            auto drained = reader.drain([](const VXStreamFrame& frame, int64_t bytes) {
                EXPECT_GE(bytes, 8);
                EXPECT_LE(bytes, 260);
                if (auto* audio = std::get_if<VXStreamFrame::Audio>(&frame.value)) {
                    EXPECT_LE(std::ssize(audio->payload), bytes - 36);
                }
            });
            open = open && drained.has_value();
            ASSERT_LE(reader.buffered(), reader.capacity());
        }
    }
}

// JSON parsing is iterative: deep nesting is an error, not a stack overflow.
TEST(VXStreamFuzz, DeeplyNestedJSONIsMalformed) {
    for (const char* type : {"01", "03", "10"}) {
        auto body = test::jsonBody(type, std::string(1 << 16, '[') + std::string(1 << 16, ']'));
        auto parsed = VXStreamCodec::parse(body);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().code, VXStreamWireError::Code::malformed);
    }
}

} // namespace
} // namespace kr
