// libFuzzer target: any bytes as "session.json". Decoding never crashes, and a
// record that decodes encodes and decodes back to the same text.
#include "State/SessionState.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded =
        kr::SessionState::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded) return 0;
    const auto text = decoded->encode();
    if (!text) std::abort();
    const auto again = kr::SessionState::decode(*text);
    if (!again || again->encode() != text) std::abort();
    return 0;
}
