#include "State/KorvalinConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes as config.json: decoding never crashes, and a record that decodes
// encodes and decodes back to itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto decoded =
        kr::KorvalinConfig::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded) return 0;
    const auto text = decoded->encode();
    if (!text) std::abort();
    const auto again = kr::KorvalinConfig::decode(*text);
    if (!again || *again != *decoded) std::abort();
    return 0;
}
