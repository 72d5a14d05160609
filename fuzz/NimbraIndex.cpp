// libFuzzer target: any bytes as the nimbra app's recordings index, and as one
// of its dates. Decoding never crashes.
#include "Library/NimbraIndex.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kr::parseInternetDate(text);
    kr::decodeNimbraIndex(text);
    return 0;
}
