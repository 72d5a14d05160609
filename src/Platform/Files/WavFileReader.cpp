/*
 * Decodes a WAV file held in memory into one vector of floats per channel. decodeWav() walks the
 * RIFF chunks, has parseFormat() check the format, and remembers where the samples lie; only after
 * the walk does it split the interleaved frames, one decodeSample() call per value. The checks in
 * parseFormat() are what the later steps rely on: a non-zero block size and only those encodings
 * and widths that decodeSample() knows. readWavFile() loads the whole file and passes it on.
 */
#include "Platform/Files/WavFileReader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

namespace kr {

namespace {

constexpr uint16_t kFormatPCM = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint16_t kMaxChannels = 64;

// Builds the value from single bytes, low byte first, so it does not depend on the machine's byte
// order: 0x44 0xAC gives 0xAC44, 44100.
uint16_t readU16(const std::byte* p) {
    return static_cast<uint16_t>(std::to_integer<uint16_t>(p[0]) | std::to_integer<uint16_t>(p[1])
                                                                       << 8);
}

uint32_t readU32(const std::byte* p) {
    return std::to_integer<uint32_t>(p[0]) | std::to_integer<uint32_t>(p[1]) << 8 |
           std::to_integer<uint32_t>(p[2]) << 16 | std::to_integer<uint32_t>(p[3]) << 24;
}

// Needs four readable bytes at `p` and a tag of four characters, which is why "fmt " is passed
// with its space.
bool hasTag(const std::byte* p, std::string_view tag) {
    return std::memcmp(p, tag.data(), 4) == 0;
}

struct Format {
    uint16_t encoding = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
};

std::expected<Format, std::string> parseFormat(std::span<const std::byte> chunk) {
    if (chunk.size() < 16) return std::unexpected("WAV: fmt chunk too short");
    Format format{readU16(&chunk[0]), readU16(&chunk[2]), readU32(&chunk[4]), readU16(&chunk[12]),
                  readU16(&chunk[14])};
    if (format.encoding == kFormatExtensible) {
        // In the extensible layout the real encoding is the first two bytes of the subformat field
        // at offset 24, so 26 bytes are enough.
        if (chunk.size() < 26) return std::unexpected("WAV: extensible fmt chunk too short");
        format.encoding = readU16(&chunk[24]);
    }
    const bool pcm = format.encoding == kFormatPCM && (format.bits == 8 || format.bits == 16 ||
                                                       format.bits == 24 || format.bits == 32);
    const bool floating =
        format.encoding == kFormatFloat && (format.bits == 32 || format.bits == 64);
    if (!pcm && !floating) return std::unexpected("WAV: unsupported sample format");
    if (format.channels < 1 || format.channels > kMaxChannels)
        return std::unexpected("WAV: unsupported channel count");
    if (format.sampleRate == 0) return std::unexpected("WAV: sample rate 0");
    // Stereo at 24 bits must give 2 * 3 = 6. With at least one channel and 8 bits, a matching
    // block size is at least 1, so decodeWav() can divide by it.
    if (format.blockAlign != format.channels * (format.bits / 8))
        return std::unexpected("WAV: block size does not match the format");
    return format;
}

float decodeSample(const std::byte* p, const Format& format) {
    if (format.encoding == kFormatFloat) {
        if (format.bits == 32) return std::bit_cast<float>(readU32(p));
        const uint64_t raw = readU32(p) | uint64_t{readU32(p + 4)} << 32;
        return static_cast<float>(std::bit_cast<double>(raw));
    }
    switch (format.bits) {
    case 8:
        // Eight-bit samples are unsigned with silence at 128: 0 gives -1, 128 gives 0 and 255
        // gives about 0.992.
        return (std::to_integer<int>(p[0]) - 128) / 128.0f;
    case 16:
        return static_cast<int16_t>(readU16(p)) / 32768.0f;
    case 24: {
        // The three bytes go into the top of the word so that their sign bit becomes bit 31, and
        // the 32-bit divisor fits too: 00 00 40 becomes 0x40000000, which gives 0.5, and 00 00 80
        // gives -1.
        const uint32_t raw = std::to_integer<uint32_t>(p[0]) << 8 |
                             std::to_integer<uint32_t>(p[1]) << 16 |
                             std::to_integer<uint32_t>(p[2]) << 24;
        return static_cast<float>(static_cast<int32_t>(raw) / 2147483648.0);
    }
    // Only 32-bit PCM gets here, as parseFormat() refuses other widths.
    default:
        return static_cast<float>(static_cast<int32_t>(readU32(p)) / 2147483648.0);
    }
}

} // namespace

std::expected<WavAudio, std::string> decodeWav(std::span<const std::byte> bytes) {
    if (bytes.size() < 12 || !hasTag(&bytes[0], "RIFF") || !hasTag(&bytes[8], "WAVE"))
        return std::unexpected("WAV: not a RIFF WAVE file");

    std::optional<Format> format;
    std::optional<std::span<const std::byte>> data;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::byte* header = &bytes[at];
        const size_t available = bytes.size() - at - 8;
        // A chunk that claims more bytes than are left is cut to what is there, so a data chunk
        // with an overstated length still decodes.
        const size_t size = std::min<size_t>(readU32(header + 4), available);
        const auto body = bytes.subspan(at + 8, size);
        if (hasTag(header, "fmt ")) {
            auto parsed = parseFormat(body);
            if (!parsed) return std::unexpected(parsed.error());
            format = *parsed;
        } else if (hasTag(header, "data") && !data) {
            // Only the place is noted, because the format chunk may come later. The first data
            // chunk counts; later ones are passed over.
            data = body;
        }
        // Chunks are padded to an even length, and the size field leaves the pad byte out: a body
        // of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    if (!format) return std::unexpected("WAV: no fmt chunk");
    if (!data) return std::unexpected("WAV: no data chunk");

    WavAudio audio;
    audio.sampleRate = format->sampleRate;
    // The division drops an incomplete last frame: 10 bytes at a block size of 4 give 2 frames. An
    // empty data chunk gives channels without samples.
    const size_t frames = data->size() / format->blockAlign;
    const size_t sampleBytes = format->bits / 8;
    audio.channels.assign(format->channels, std::vector<float>(frames));
    for (size_t frame = 0; frame < frames; ++frame)
        for (size_t c = 0; c < format->channels; ++c)
            audio.channels[c][frame] =
                decodeSample(&(*data)[frame * format->blockAlign + c * sampleBytes], *format);
    return audio;
}

std::expected<WavAudio, std::string> readWavFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("WAV: cannot open " + path.string());
    // An empty file needs no check here, since decodeWav() refuses input shorter than 12 bytes.
    std::vector<char> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return decodeWav(std::as_bytes(std::span(raw)));
}

} // namespace kr
