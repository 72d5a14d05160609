/*
 * Builds a whole WAV file as a byte string in memory, then passes that string to the atomic file
 * write. The string is a 44-byte header, whose sizes follow from the frame count alone, and then
 * the samples, left before right in each frame. Numbers are pushed one byte at a time, low byte
 * first, so the result is little-endian on any host.
 */
#include "Kerfin/KerfinWavWriter.h"

#include "Audio/Dsp.h"
#include "Kerfin/KerfinBuffer.h"
#include "Platform/Files/AtomicFile.h"

#include <algorithm>
#include <cstdio>

namespace kr {

namespace {

void append16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void append32(std::string& out, uint32_t value) {
    append16(out, static_cast<uint16_t>(value & 0xffff));
    append16(out, static_cast<uint16_t>(value >> 16));
}

int16_t pcm16(float x) {
    // The cast cuts toward zero: a clipped value of 0.5 gives 16383.5 and so 16383.
    const auto v = static_cast<int64_t>(softClip(x) * 32767.0f);
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

} // namespace

std::string kerfinWavBytes(const KerfinBuffer& buffer, int64_t frames) {
    const auto rate = static_cast<uint32_t>(buffer.sampleRate());
    // Two channels of two bytes each: 100 frames make 400 bytes of data, a RIFF size of 436 and a
    // file of 444 bytes.
    const auto dataSize = static_cast<uint32_t>(frames * 4);
    std::string out;
    out.reserve(44 + static_cast<size_t>(dataSize));
    out += "RIFF";
    append32(out, dataSize + 36);
    out += "WAVEfmt ";
    append32(out, 16);
    append16(out, 1); // PCM
    append16(out, 2);
    append32(out, rate);
    append32(out, rate * 4);
    append16(out, 4);
    append16(out, 16);
    out += "data";
    append32(out, dataSize);
    for (int64_t i = 0; i < frames; ++i) {
        const StereoFrame frame = i < buffer.capacity() ? buffer.frame(i) : StereoFrame{};
        append16(out, static_cast<uint16_t>(pcm16(frame.left)));
        append16(out, static_cast<uint16_t>(pcm16(frame.right)));
    }
    return out;
}

void writeKerfinWav(const KerfinBuffer& buffer, int64_t frames, const std::filesystem::path& url) {
    if (frames < 1) return;
    if (auto written = writeFileAtomically(url, kerfinWavBytes(buffer, frames)))
        std::printf("Kerfin export wrote %lld samples to %s\n", static_cast<long long>(frames),
                    url.filename().c_str());
    else
        std::printf("Kerfin export failed: %s\n", written.error().c_str());
    std::fflush(stdout);
}

} // namespace kr
