// libFuzzer target: any bytes as one connection's stream, fed to the frame
// reader in pieces whose sizes the first byte chooses. Nothing crashes, and the
// pieces change nothing: the frames and the error are those of the whole
// input appended at once, and an error comes back on the next drain.
#include "KorvalinStream/VXStreamFrameReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

namespace {

constexpr int64_t kMaxFrameBytes = 1024;
constexpr int64_t kCapacity = 1 << 20; // above libFuzzer's input sizes: never overflows

struct Seen {
    // Each frame's kind, size and payload bytes (audio payloads die with the drain).
    std::vector<std::vector<uint8_t>> frames;
    std::optional<kr::VXStreamWireError> error;
    bool operator==(const Seen&) const = default;
};

// Drains what is complete; false once the reader reports an error.
bool drainInto(kr::VXStreamFrameReader& reader, Seen& seen) {
    const auto drained = reader.drain([&](const kr::VXStreamFrame& frame, int64_t bytes) {
        std::vector<uint8_t> record{static_cast<uint8_t>(frame.value.index()),
                                    static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8)};
        if (const auto* audio = std::get_if<kr::VXStreamFrame::Audio>(&frame.value))
            record.insert(record.end(), audio->payload.begin(), audio->payload.end());
        seen.frames.push_back(std::move(record));
    });
    if (drained) return true;
    seen.error = drained.error();
    if (reader.drain([](const auto&, int64_t) { std::abort(); }) != std::unexpected(*seen.error))
        std::abort();
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = data[0] % 16 + 1;
    const std::span<const uint8_t> stream(data + 1, size - 1);

    Seen whole;
    kr::VXStreamFrameReader once(kCapacity, kMaxFrameBytes);
    if (!once.append(stream)) std::abort();
    drainInto(once, whole);

    Seen pieces;
    kr::VXStreamFrameReader inPieces(kCapacity, kMaxFrameBytes);
    for (std::size_t at = 0; at < stream.size(); at += step) {
        if (!inPieces.append(stream.subspan(at, std::min(step, stream.size() - at)))) std::abort();
        if (!drainInto(inPieces, pieces)) break;
    }
    if (pieces != whole) std::abort();
    return 0;
}
