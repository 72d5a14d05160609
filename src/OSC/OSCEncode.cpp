/*
 * Lays out OSC messages and bundles as bytes. A message is the padded address, a string of type
 * tags, then the arguments in the order of their tags; a bundle puts finished messages, each
 * behind its length, after a header and a time tag. The helpers append to one buffer, whose size
 * is worked out and reserved up front to spare reallocations.
 */
#include "OSC/OSCEncode.h"

#include "OSC/OSCWire.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace kr::OSCEncode {

namespace {

void appendPaddedString(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    // The terminating zero is required, so text that already fills a multiple of 4 grows by four:
    // "abc" gains one zero, "abcd" four.
    out.resize(out.size() + oscPaddedLength(text.size()) - text.size(), 0);
}

void appendBe32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

char typeTag(const OSCArg& arg) {
    // Indexed by the variant's position: the order must follow the alternatives of OSCArg, and a
    // new alternative needs its tag here.
    static constexpr char tags[] = {'i', 'f', 's'};
    return tags[arg.index()];
}

std::size_t encodedLength(const OSCArg& arg) {
    if (const auto* text = std::get_if<std::string>(&arg)) return oscPaddedLength(text->size());
    return 4;
}

void appendArg(Bytes& out, const OSCArg& arg) {
    if (const auto* value = std::get_if<std::int64_t>(&arg)) {
        const auto clamped =
            std::clamp<std::int64_t>(*value, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
        // 3000000000 goes out as 2147483647, and -1 as FF FF FF FF.
        appendBe32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(clamped)));
    } else if (const auto* value = std::get_if<float>(&arg)) {
        appendBe32(out, std::bit_cast<std::uint32_t>(*value));
    } else {
        appendPaddedString(out, std::get<std::string>(arg));
    }
}

} // namespace

Bytes paddedString(std::string_view text) {
    Bytes out;
    out.reserve(oscPaddedLength(text.size()));
    appendPaddedString(out, text);
    return out;
}

Bytes message(std::string_view address, const std::vector<OSCArg>& args) {
    std::string tags = ",";
    // The extra 1 is the comma that opens the tags. "/a" with an int and a float takes 4 + 4 + 4 +
    // 4 = 16 bytes.
    std::size_t length = oscPaddedLength(address.size()) + oscPaddedLength(args.size() + 1);
    for (const auto& arg : args) {
        tags += typeTag(arg);
        length += encodedLength(arg);
    }
    Bytes out;
    out.reserve(length);
    appendPaddedString(out, address);
    appendPaddedString(out, tags);
    for (const auto& arg : args)
        appendArg(out, arg);
    return out;
}

std::array<std::uint8_t, 8> int64Be(std::uint64_t value) {
    std::array<std::uint8_t, 8> out{};
    // The shifts run from 56 down to 0, so a value of 1 lands in the last byte.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    return out;
}

Bytes bundle(const std::vector<Bytes>& elements, std::uint64_t timetag) {
    std::size_t length = kOSCBundleHeader.size() + 8;
    for (const auto& element : elements)
        length += 4 + element.size();
    Bytes out(kOSCBundleHeader.begin(), kOSCBundleHeader.end());
    out.reserve(length);
    const auto tag = int64Be(timetag);
    out.insert(out.end(), tag.begin(), tag.end());
    for (const auto& element : elements) {
        const auto size =
            std::min<std::size_t>(element.size(), std::numeric_limits<std::int32_t>::max());
        appendBe32(out, static_cast<std::uint32_t>(size));
        out.insert(out.end(), element.begin(), element.end());
    }
    return out;
}

} // namespace kr::OSCEncode
