/*
 * Feeds byte chunks to a frame reader and checks which frames come out, how much stays buffered
 * and which errors are returned. Fixture frames are parsed on their own to get the expected
 * values; the same bytes then go through append, which stores them, and drain, which hands
 * complete frames to a callback. Handled frames leave the buffer, while partial or faulty ones
 * stay at its front. The size limits and the behaviour of a full buffer are pinned as well.
 */
#include "KorvalinStream/VXStreamFrameReader.h"

#include "KorvalinStream/VXStreamCodec.h"
#include "WireFixtures.h"

#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <stdexcept>

namespace kr {
namespace {

using test::Bytes;
using test::concat;
using test::hex;

struct Expected {
    VXStreamFrame frame;
    // Size of the whole frame including its length prefix, which is what drain passes to its
    // callback.
    int64_t bytes;
};

// The frames of `stream`, parsed one by one from the fixtures.
std::vector<Expected> expectedFrames(const std::vector<Bytes>& frames) {
    std::vector<Expected> expected;
    for (const auto& frame : frames)
        expected.push_back({VXStreamCodec::parse(test::body(frame)).value(), std::ssize(frame)});
    return expected;
}

// Feeds the chunks one after another, draining after each, and checks that
// the frames arrive in order, each once; returns the drain counts.
std::vector<int64_t> feed(VXStreamFrameReader& reader, const std::vector<Bytes>& chunks,
                          const std::vector<Expected>& expected) {
    // Runs on across chunks, since a frame may begin in one chunk and be completed by a later one.
    size_t next = 0;
    std::vector<int64_t> counts;
    for (const auto& chunk : chunks) {
        EXPECT_TRUE(reader.append(chunk));
        auto count = reader.drain([&](const VXStreamFrame& frame, int64_t bytes) {
            // A failed assertion returns from the callback alone, before expected[next] is read
            // past the end.
            ASSERT_LT(next, expected.size());
            EXPECT_EQ(frame, expected[next].frame) << "frame " << next;
            EXPECT_EQ(bytes, expected[next].bytes) << "frame " << next;
            ++next;
        });
        EXPECT_TRUE(count) << count.error();
        // A failed drain is recorded as -1, so the result keeps one entry per chunk.
        counts.push_back(count.value_or(-1));
    }
    EXPECT_EQ(next, expected.size());
    return counts;
}

TEST(VXStreamFrameReader, ClampsItsBounds) {
    // A capacity that is too small becomes twice the clamped maximum plus 4: a maximum of 10 is
    // raised to 64, and 2 * 64 + 4 = 132. A request of 12'288 stands because it exceeds 2 * 4096 +
    // 4 = 8196.
    const std::tuple<int64_t, int64_t, int64_t, int64_t> cases[] = {
        // requested capacity, requested max, capacity, max
        {0, 10, 132, 64},
        {0, 100'000, 131'076, 65'536},
        {262'144, 65'536, 262'144, 65'536},
        {12'288, 4096, 12'288, 4096},
        {-5, 4096, 8196, 4096},
    };
    for (auto [capacity, max, wantCapacity, wantMax] : cases) {
        VXStreamFrameReader reader(capacity, max);
        EXPECT_EQ(reader.capacity(), wantCapacity);
        EXPECT_EQ(reader.maxFrameBytes(), wantMax);
        EXPECT_EQ(reader.buffered(), 0);
    }
}

TEST(VXStreamFrameReader, HandsOverEachFrameOnceWhenItsLastByteArrives) {
    const auto& frames = test::validFrames();
    auto stream = concat(frames);
    std::vector<Bytes> bytes;
    for (uint8_t b : stream)
        bytes.push_back({b});

    VXStreamFrameReader reader(0, 4096);
    auto counts = feed(reader, bytes, expectedFrames(frames));
    size_t end = 0;
    for (const auto& frame : frames) {
        end += frame.size();
        // With one-byte chunks, counts[end - 1] belongs to the byte that completes this frame. The
        // total checked below then leaves no room for a frame handed over at another byte.
        EXPECT_EQ(counts[end - 1], 1) << "at byte " << end - 1;
    }
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), int64_t{0}), std::ssize(frames));
    EXPECT_EQ(reader.buffered(), 0);
}

TEST(VXStreamFrameReader, DrainsEveryCompleteFrameOfAChunk) {
    VXStreamFrameReader reader(0, 4096);
    // The three trailing zeros are an unfinished length prefix, so they must wait in the buffer.
    auto counts = feed(reader, {concat({test::pingFrame, test::audioFrame, hex("00 00 00")})},
                       expectedFrames({test::pingFrame, test::audioFrame}));
    EXPECT_EQ(counts, std::vector<int64_t>{2});
    EXPECT_EQ(reader.buffered(), 3);
    // Without the reset the three zeros would be read as the start of the next frame's prefix.
    reader.reset();
    EXPECT_EQ(reader.buffered(), 0);
    EXPECT_EQ(feed(reader, {test::byeFrame}, expectedFrames({test::byeFrame})),
              std::vector<int64_t>{1});
}

// Any split of the stream yields the same frames, also when the reader has to
// move partial frames to the front of a small buffer.
TEST(VXStreamFrameReader, RandomChunkSplitsGiveTheSameFrames) {
    std::vector<Bytes> frames;
    for (int round = 0; round < 20; ++round)
        frames.insert(frames.end(), test::validFrames().begin(), test::validFrames().end());
    auto stream = concat(frames);
    auto expected = expectedFrames(frames);
    for (unsigned seed = 1; seed <= 50; ++seed) {
        std::mt19937 random(seed);
        // At most 259 bytes of an unfinished frame (256 + 4 - 1) can wait when a chunk of up to
        // 200 arrives. That makes 459, below the 2 * 256 + 4 = 516 bytes of the reader, so append
        // must succeed.
        std::uniform_int_distribution<size_t> size(1, 200);
        std::vector<Bytes> chunks;
        for (size_t at = 0; at < stream.size();) {
            size_t n = std::min(size(random), stream.size() - at);
            chunks.emplace_back(stream.begin() + at, stream.begin() + at + n);
            at += n;
        }
        VXStreamFrameReader reader(0, 256);
        SCOPED_TRACE(seed);
        feed(reader, chunks, expected);
        EXPECT_EQ(reader.buffered(), 0);
    }
}

TEST(VXStreamFrameReader, BadLengthsStayAtTheFront) {
    // The lengths lie just outside the allowed range: 0x1001 is 4097, one above the maximum, and 3
    // is one short of the four header bytes. The prefix alone is enough to refuse them.
    for (auto [prefix, length] : {std::pair{"00 00 10 01", 4097}, std::pair{"00 00 00 03", 3}}) {
        VXStreamFrameReader reader(0, 4096);
        ASSERT_TRUE(reader.append(hex(prefix)));
        // The second attempt shows that a failed drain consumes nothing and repeats its error.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto drained = reader.drain([](const VXStreamFrame&, int64_t) { FAIL(); });
            ASSERT_FALSE(drained);
            EXPECT_EQ(drained.error(), VXStreamWireError::badLength(length));
            EXPECT_EQ(reader.buffered(), 4);
        }
    }
}

TEST(VXStreamFrameReader, AFrameThatDoesNotParseStaysAfterTheGoodOnes) {
    VXStreamFrameReader reader(0, 4096);
    // Length 4, then the two magic bytes, version 2 and type 4; the version is what makes it fail.
    auto badVersion = hex("00 00 00 04 4B 52 02 04");
    ASSERT_TRUE(reader.append(concat({test::byeFrame, badVersion})));
    int handled = 0;
    auto count = [&](const VXStreamFrame&, int64_t) { ++handled; };
    EXPECT_EQ(reader.drain(count).error(), VXStreamWireError::unsupportedVersion(2));
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(reader.drain(count).error(), VXStreamWireError::unsupportedVersion(2));
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(reader.buffered(), 8);
}

TEST(VXStreamFrameReader, OverflowKeepsWhatIsBuffered) {
    VXStreamFrameReader reader(0, 10); // 132 bytes
    const auto& audio = test::audioFrame;
    auto head = Bytes(audio.begin(), audio.begin() + 40);
    ASSERT_TRUE(reader.append(concat({test::pongFrame, audio, head})));
    // 116 + 17 = 133 is one byte more than fits, and append refuses the chunk whole instead of
    // storing part of it.
    EXPECT_EQ(reader.append(Bytes(17, 0)).error(), VXStreamWireError::overflow());
    EXPECT_EQ(reader.buffered(), 116);

    // Nothing was lost; once the complete frames are out there is room again.
    auto tail = Bytes(audio.begin() + 40, audio.end());
    // The empty chunk makes feed drain what is already buffered, which yields two frames; the tail
    // then completes the third.
    auto counts = feed(reader, {{}, tail}, expectedFrames({test::pongFrame, audio, audio}));
    EXPECT_EQ(counts, (std::vector<int64_t>{2, 1}));
}

TEST(VXStreamFrameReader, AHandlerErrorConsumesItsFrame) {
    VXStreamFrameReader reader(0, 4096);
    ASSERT_TRUE(reader.append(concat({test::pingFrame, test::byeFrame})));
    EXPECT_THROW(reader.drain([](const VXStreamFrame&, int64_t) {
        throw std::runtime_error("listener gone");
    }),
                 std::runtime_error);
    // The 8 bytes left are the bye frame: the ping was removed although its handler threw, so it
    // is not delivered twice.
    EXPECT_EQ(reader.buffered(), 8);
    EXPECT_EQ(feed(reader, {{}}, expectedFrames({test::byeFrame})), std::vector<int64_t>{1});
}

} // namespace
} // namespace kr
