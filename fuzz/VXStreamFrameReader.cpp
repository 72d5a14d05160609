// libFuzzer target: any bytes as one connection's stream, fed to the frame
// reader in pieces whose sizes the first byte chooses. Nothing crashes, and the
// pieces change nothing: the frames and the error are those of the whole
// input appended at once, and an error comes back on the next drain. One
// reader and one record of each pass serve every input, reset in between:
// allocating the reader's megabyte anew per input cost most of the time.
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
    // Each frame's kind, size, payload size and payload bytes, one after
    // another in one buffer that keeps its room from input to input (audio
    // payloads die with the drain).
    std::vector<uint8_t> frames;
    std::optional<kr::VXStreamWireError> error;
    bool operator==(const Seen&) const = default;

    void clear() {
        frames.clear();
        error.reset();
    }
};

// Drains what is complete; false once the reader reports an error.
bool drainInto(kr::VXStreamFrameReader& reader, Seen& seen) {
    const auto drained = reader.drain([&](const kr::VXStreamFrame& frame, int64_t bytes) {
        const auto* audio = std::get_if<kr::VXStreamFrame::Audio>(&frame.value);
        const size_t payload = audio ? audio->payload.size() : 0;
        const uint8_t record[] = {static_cast<uint8_t>(frame.value.index()),
                                  static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8),
                                  static_cast<uint8_t>(payload),
                                  static_cast<uint8_t>(payload >> 8)};
        seen.frames.insert(seen.frames.end(), std::begin(record), std::end(record));
        if (audio)
            seen.frames.insert(seen.frames.end(), audio->payload.begin(), audio->payload.end());
    });
    if (drained) return true;
    seen.error = drained.error();
    if (reader.drain([](const auto&, int64_t) { std::abort(); }) != std::unexpected(*seen.error))
        std::abort();
    return false;
}

} // namespace

// Each input costs the JSON parser small allocations (its tokens and error
// messages), and ASan's allocator set the pace: the default 256 MB quarantine
// hands out fresh pages (faulted in and filled) for minutes before it
// recycles, and every allocation records its stack. A 16 MB quarantine still
// holds thousands of inputs' frees, so a use after free within an input is
// caught as before; only the "allocated by" stacks leave the reports.
// ASAN_OPTIONS overrides this when a crash is reproduced.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:malloc_context_size=0:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = data[0] % 16 + 1;
    const std::span<const uint8_t> stream(data + 1, size - 1);

    static kr::VXStreamFrameReader reader(kCapacity, kMaxFrameBytes);
    static Seen whole;
    static Seen pieces;

    whole.clear();
    reader.reset();
    if (!reader.append(stream)) std::abort();
    drainInto(reader, whole);

    pieces.clear();
    reader.reset();
    for (std::size_t at = 0; at < stream.size(); at += step) {
        if (!reader.append(stream.subspan(at, std::min(step, stream.size() - at)))) std::abort();
        if (!drainInto(reader, pieces)) break;
    }
    if (pieces != whole) std::abort();
    return 0;
}
