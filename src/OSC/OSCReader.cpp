/*
 * Decodes a datagram into messages and hands each to dispatch_. Bundles are unfolded element by
 * element, and each message found, nested or alone, goes through parseMessage. The read helpers
 * take an offset, move it past what they read and return nothing when the data does not fit.
 * Malformed messages are dropped silently, while those over a limit call refuse_. A bundle's time
 * tag is skipped, so its messages go out at once.
 */
#include "OSC/OSCReader.h"

#include "OSC/OSCWire.h"

#include <algorithm>
#include <bit>
#include <string_view>

namespace kr {

namespace {

constexpr std::size_t kBundleElementsStart = 16; // header and time tag

bool isBundle(OSCReader::Bytes bytes) {
    return bytes.size() >= kOSCBundleHeader.size() &&
           std::equal(kOSCBundleHeader.begin(), kOSCBundleHeader.end(), bytes.begin());
}

std::optional<std::uint32_t> readBe32(OSCReader::Bytes bytes, std::size_t& offset) {
    // offset may lie past the end: "abcd" and its zero in a 5-byte buffer move it to 8. Testing
    // that first keeps the subtraction from wrapping.
    if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | bytes[offset + i];
    offset += 4;
    return value;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 80 80 would spell U+0000 in three bytes.
            if (lead == 0xE0) low = 0xA0;
            // ED A0 80 would be the surrogate U+D800.
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            // F4 90 80 80 would be U+110000, one past the last code point.
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<std::uint8_t>(text[i + k]);
            const bool inRange =
                k == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xBF;
            if (!inRange) return false;
        }
        i += length;
    }
    return true;
}

// readString's text, left in the buffer: a message is measured before
// anything of it is copied.
std::optional<std::string_view> readText(OSCReader::Bytes buffer, std::size_t& offset) {
    if (offset >= buffer.size()) return std::nullopt;
    const auto rest = buffer.subspan(offset);
    const auto terminator = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (terminator == rest.end()) return std::nullopt;
    const auto length = static_cast<std::size_t>(terminator - rest.begin());
    offset += oscPaddedLength(length);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), length);
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

// The next element of a bundle being walked; nothing once the elements end
// or a size does not fit.
struct BundleCursor {
    OSCReader::Bytes bytes;
    std::size_t position = kBundleElementsStart;

    std::optional<OSCReader::Bytes> nextElement() {
        const auto size = readBe32(bytes, position);
        if (!size) return std::nullopt;
        const auto signedSize = static_cast<std::int32_t>(*size);
        // Read as signed, 0xFFFFFFFF is -1 and fails with 0. The subtraction cannot wrap, as
        // readBe32 has just succeeded and left position within the bytes.
        if (signedSize < 1 || static_cast<std::size_t>(signedSize) > bytes.size() - position) {
            return std::nullopt;
        }
        const auto element = bytes.subspan(position, static_cast<std::size_t>(signedSize));
        // Moves on before the element is walked, so an outer bundle resumes after its inner one.
        position += element.size();
        return element;
    }
};

} // namespace

OSCReader::OSCReader(Dispatch dispatch, Refuse refuse)
    : dispatch_(std::move(dispatch)), refuse_(std::move(refuse)) {
}

void OSCReader::handlePacket(Bytes datagram) const {
    if (isBundle(datagram))
        parseBundle(datagram);
    else
        parseMessage(datagram);
}

// Nested bundles are walked with a stack of cursors on the heap rather than
// by recursion: one datagram can nest thousands of levels.
void OSCReader::parseBundle(Bytes bundle) const {
    std::vector<BundleCursor> open{{bundle}};
    while (!open.empty()) {
        // A bad size ends this bundle alone: its cursor is popped, the outer one goes on, and
        // messages already dispatched stand.
        const auto element = open.back().nextElement();
        if (!element)
            open.pop_back();
        else if (isBundle(*element))
            open.push_back({*element});
        else
            parseMessage(*element);
    }
}

void OSCReader::parseMessage(Bytes message) const {
    std::size_t offset = 0;
    const auto address = readText(message, offset);
    if (!address) return;
    if (address->size() > kMaxAddressBytes) return refuse();
    // A message without a tag string is accepted as one without arguments.
    if (offset >= message.size() || message[offset] != ',') {
        dispatch_(std::string(*address), {});
        return;
    }
    const auto tags = readText(message, offset);
    if (!tags) return;
    // tags starts with the comma just seen, so size() - 1 cannot wrap.
    if (tags->size() - 1 > kMaxArguments) return refuse();

    std::vector<OSCValue> args;
    args.reserve(tags->size() - 1);
    for (const char tag : tags->substr(1)) {
        switch (tag) {
        case 'i': {
            const auto raw = readBe32(message, offset);
            if (!raw) return;
            // Goes through int32_t to keep the sign: FF FF FF FF becomes -1, not 4294967295.
            args.emplace_back(std::int64_t{static_cast<std::int32_t>(*raw)});
            break;
        }
        case 'f': {
            const auto raw = readBe32(message, offset);
            if (!raw) return;
            args.emplace_back(std::bit_cast<float>(*raw));
            break;
        }
        case 's':
        case 'S': {
            const auto text = readText(message, offset);
            if (!text) return;
            args.emplace_back(std::string(*text));
            break;
        }
        case 'T':
            args.emplace_back(true);
            break;
        case 'F':
            args.emplace_back(false);
            break;
        // These carry no data and add no argument, so what follows moves up: ",Nf" gives the float
        // as the first argument.
        case 'N':
        case 'I':
            break;
        // The length of an unknown argument cannot be told, so those after it could not be found:
        // the whole message is dropped.
        default:
            return;
        }
    }
    // Reached only when every tag has been read, so a truncated message never arrives in part.
    dispatch_(std::string(*address), std::move(args));
}

void OSCReader::refuse() const {
    if (refuse_) refuse_();
}

// Copies, so the result outlives the buffer. On invalid UTF-8 offset has already moved, though
// nothing is returned.
std::optional<std::string> OSCReader::readString(Bytes buffer, std::size_t& offset) {
    const auto text = readText(buffer, offset);
    if (!text) return std::nullopt;
    return std::string(*text);
}

} // namespace kr
