// libFuzzer target: any bytes as a snapshot store's "index.json" and, after the
// first zero byte, its "current.json". Opening the store never crashes, and the
// current snapshot it names is one the index lists.
#include "Library/SessionSnapshots.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A folder per input, gone after it: libFuzzer's exit runs no atexit handlers.
    char name[] = "/tmp/korvalin-fuzz-snapshots-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    const fs::path store(name);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = bytes.find('\0');
    write(store / "index.json", bytes.substr(0, zero));
    if (zero != std::string_view::npos) write(store / "current.json", bytes.substr(zero + 1));

    {
        const kr::SessionSnapshots snapshots(store, [](std::function<void()>) {});
        if (const auto& current = snapshots.currentID().get()) {
            const auto& items = snapshots.items().get();
            if (std::ranges::find(items, *current, &kr::SessionSnapshot::id) == items.end())
                std::abort();
        }
    }
    fs::remove_all(store);
    return 0;
}
