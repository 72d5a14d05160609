#include "Export/WAVExporter.h"

#include "Audio/Dsp.h"
#include "Audio/TapeBuffer.h"
#include "Platform/Files/AtomicFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace kr::WAVExporter {

namespace {

constexpr uint16_t kChannels = 2;

struct SampleFormat {
    uint16_t formatTag; // 1: integer PCM, 3: IEEE float
    uint16_t bitsPerSample;
    const char* name;

    uint16_t blockAlign() const { return kChannels * bitsPerSample / 8; }
    bool isFloat() const { return formatTag == 3; }
    // Float files carry the cbSize field and a "fact" chunk with the frame count.
    uint32_t headerBytes() const { return isFloat() ? 12 + 8 + 18 + 8 + 4 + 8 : 12 + 8 + 16 + 8; }
};

constexpr SampleFormat kPCM16{1, 16, "16-bit"};
constexpr SampleFormat kFloat32{3, 32, "32-bit float"};

// Appends little-endian fields to the file image.
class LittleEndianWriter {
public:
    explicit LittleEndianWriter(std::vector<std::byte>& bytes) : bytes_(bytes) {}

    void tag(const char (&fourCC)[5]) {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<std::byte>(fourCC[i]));
    }
    void u16(uint16_t value) {
        bytes_.push_back(static_cast<std::byte>(value));
        bytes_.push_back(static_cast<std::byte>(value >> 8));
    }
    void u32(uint32_t value) {
        u16(static_cast<uint16_t>(value));
        u16(static_cast<uint16_t>(value >> 16));
    }

private:
    std::vector<std::byte>& bytes_;
};

void writeHeader(LittleEndianWriter& out, const SampleFormat& format, uint32_t rate,
                 uint32_t frames) {
    const uint32_t dataBytes = frames * format.blockAlign();
    out.tag("RIFF");
    out.u32(format.headerBytes() - 8 + dataBytes);
    out.tag("WAVE");
    out.tag("fmt ");
    out.u32(format.isFloat() ? 18 : 16);
    out.u16(format.formatTag);
    out.u16(kChannels);
    out.u32(rate);
    out.u32(rate * format.blockAlign());
    out.u16(format.blockAlign());
    out.u16(format.bitsPerSample);
    if (format.isFloat()) {
        out.u16(0);
        out.tag("fact");
        out.u32(4);
        out.u32(frames);
    }
    out.tag("data");
    out.u32(dataBytes);
}

// Full scale 1.0 is 32768 steps; +1.0 clips to 32767. NaN has no integer
// value and is written as silence.
int16_t toPCM16(float x) {
    if (std::isnan(x)) return 0;
    return static_cast<int16_t>(std::clamp(std::lrint(x * 32768.0f), -32768L, 32767L));
}

void writeSample(LittleEndianWriter& out, const SampleFormat& format, float x) {
    if (format.isFloat())
        out.u32(std::bit_cast<uint32_t>(x));
    else
        out.u16(static_cast<uint16_t>(toPCM16(x)));
}

} // namespace

bool exportTape(const TapeBuffer& tape, int64_t from, int64_t length, float playVol, bool use16Bit,
                const std::filesystem::path& to) {
    if (length < 1) return false;
    const double rate = std::round(tape.sampleRate());
    if (!(rate > 0 && rate <= UINT32_MAX)) {
        std::printf("Failed to create audio format for export\n");
        return false;
    }
    const SampleFormat& format = use16Bit ? kPCM16 : kFloat32;
    // RIFF sizes are 32-bit: longer ranges have no valid WAV file.
    const uint64_t fileBytes = format.headerBytes() + uint64_t(length) * format.blockAlign();
    if (fileBytes > UINT32_MAX) {
        std::printf("Export failed: %lld frames do not fit in a WAV file\n",
                    static_cast<long long>(length));
        return false;
    }

    std::vector<std::byte> bytes;
    try {
        bytes.reserve(fileBytes);
    } catch (const std::bad_alloc&) {
        std::printf("Failed to allocate export buffer\n");
        return false;
    }
    LittleEndianWriter out(bytes);
    writeHeader(out, format, static_cast<uint32_t>(rate), static_cast<uint32_t>(length));
    for (int64_t f = from; f < from + length; ++f) {
        writeSample(out, format, softClip(tape.sample(2 * f) * playVol));
        writeSample(out, format, softClip(tape.sample(2 * f + 1) * playVol));
    }

    if (auto written = writeFileAtomically(to, bytes); !written) {
        std::printf("Export failed: %s\n", written.error().c_str());
        return false;
    }
    std::printf("Exported %lld samples (%s) to %s\n", static_cast<long long>(length), format.name,
                to.filename().c_str());
    return true;
}

} // namespace kr::WAVExporter
