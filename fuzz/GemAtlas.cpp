#include "KorvalinDesktopKit/GemAtlas.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Any bytes as the gem atlas: decoding and checking never crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto atlas =
        kr::GemAtlas::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (atlas) (void)atlas->valid();
    return 0;
}
