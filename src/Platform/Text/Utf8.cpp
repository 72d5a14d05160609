#include "Platform/Text/Utf8.h"

#include <cstdint>

namespace kr {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadByte {
    int length = 0; // 0: the byte cannot start a sequence
    uint8_t secondMin = 0x80, secondMax = 0xBF;
};

// The second byte's range excludes overlong forms, surrogates and values
// above U+10FFFF.
LeadByte classify(uint8_t byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {2};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {3};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

// How many bytes from `at` form a well-formed prefix of the sequence that
// starts there (its whole length when complete).
int wellFormedPrefix(std::string_view bytes, size_t at, const LeadByte& lead) {
    int length = 1;
    for (; length < lead.length && at + length < bytes.size(); ++length) {
        const auto byte = static_cast<uint8_t>(bytes[at + length]);
        const uint8_t min = length == 1 ? lead.secondMin : 0x80;
        const uint8_t max = length == 1 ? lead.secondMax : 0xBF;
        if (byte < min || byte > max) break;
    }
    return length;
}

} // namespace

std::string repairUtf8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<uint8_t>(bytes[at]);
        if (byte < 0x80) {
            result += static_cast<char>(byte);
            ++at;
            continue;
        }
        const LeadByte lead = classify(byte);
        const int prefix = lead.length ? wellFormedPrefix(bytes, at, lead) : 1;
        if (prefix == lead.length)
            result.append(bytes.substr(at, prefix));
        else
            result.append(kReplacement);
        at += prefix;
    }
    return result;
}

} // namespace kr
