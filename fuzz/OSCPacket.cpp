// libFuzzer target: one received OSC datagram. Inputs that crash it belong in
// the reader's bad-input tests.
#include "OSC/OSCReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kr::OSCReader reader([](std::string address, std::vector<kr::OSCValue> args) {
        // Touch what was dispatched so that a bad length or offset shows.
        volatile std::size_t sink = address.size() + args.size();
        for (const auto& arg : args) {
            if (const auto* text = std::get_if<std::string>(&arg)) sink = sink + text->size();
        }
    });
    reader.handlePacket({data, size});
    return 0;
}
