// libFuzzer target: the bytes of a diagnostics server connection's one read.
// Inputs that crash it belong in the request parser's bad-input tests.
#include "Diag/DiagRequest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto request = kr::DiagRequest::parse({reinterpret_cast<const char*>(data), size});
    if (request) {
        // Touch what was read so that a bad offset shows.
        volatile std::size_t sink = request->method.size() + request->target.size();
        (void)sink;
    }
    return 0;
}
