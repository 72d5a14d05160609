/*
 * Turns a stream format into one line of text, writing the rate in shortest round-trip form.
 */
#include "Platform/Audio/StreamFormat.h"

#include <charconv>

namespace kr {

std::string StreamFormat::description() const {
    char rate[32];
    const auto end = std::to_chars(rate, rate + sizeof rate, sampleRate).ptr;
    return std::to_string(channelCount) + " ch, " + std::string(rate, end) +
           " Hz, Float32, deinterleaved";
}

} // namespace kr
