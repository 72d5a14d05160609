#include "Input/BindingStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes as bindings.json: decoding never crashes, and a list that decodes
// encodes and decodes back to itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto decoded =
        kr::BindingStore::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded) return 0;
    for (const auto& binding : *decoded)
        (void)binding.label();
    const auto text = kr::BindingStore::encode(*decoded);
    if (!text) return 0; // text that is not UTF-8 cannot be written back
    const auto again = kr::BindingStore::decode(*text);
    if (!again || *again != *decoded) std::abort();
    return 0;
}
