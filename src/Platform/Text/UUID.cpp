/*
 * Makes random identifiers and converts them between 16 bytes and the 36-character hyphenated
 * text, which is also their JSON form. Parsing takes digits of either case, while writing gives
 * uppercase, so a lowercase text changes when it is read and saved again.
 */
#include "Platform/Text/UUID.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/random.h>

namespace kr {

namespace {

constexpr size_t kTextLength = 36;

bool isHyphenPosition(size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::optional<uint8_t> hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

} // namespace

UUID UUID::random() {
    UUID id;
    size_t filled = 0;
    // getrandom may be interrupted or return fewer bytes than asked for, so the loop carries on
    // from what is filled.
    while (filled < id.bytes_.size()) {
        const ssize_t n = getrandom(id.bytes_.data() + filled, id.bytes_.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Only without a kernel random source (before Linux 3.17).
            throw std::runtime_error("no random source for identifiers");
        }
        filled += static_cast<size_t>(n);
    }
    // Marks the value as version 4 with the standard variant: a byte 6 of 0xAB becomes 0x4B, and a
    // byte 8 of 0xFF becomes 0xBF.
    id.bytes_[6] = static_cast<uint8_t>((id.bytes_[6] & 0x0F) | 0x40);
    id.bytes_[8] = static_cast<uint8_t>((id.bytes_[8] & 0x3F) | 0x80);
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != kTextLength) return std::nullopt;
    UUID id;
    size_t nibble = 0;
    for (size_t i = 0; i < kTextLength; ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const auto value = hexValue(text[i]);
        if (!value) return std::nullopt;
        uint8_t& byte = id.bytes_[nibble / 2];
        // The first digit of a pair fills the high half and the second is merged in: "4B" gives
        // 0x40, then 0x4B.
        byte = static_cast<uint8_t>(nibble % 2 == 0 ? *value << 4 : byte | *value);
        ++nibble;
    }
    return id;
}

std::string UUID::uppercaseText() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(kTextLength);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, the ones
        // isHyphenPosition() demands.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kDigits[bytes_[i] >> 4]);
        text.push_back(kDigits[bytes_[i] & 0x0F]);
    }
    return text;
}

void to_json(nlohmann::json& j, const UUID& id) {
    j = id.uppercaseText();
}

void from_json(const nlohmann::json& j, UUID& id) {
    // A value that is not a string throws here already; on either failure id keeps its old value.
    const auto& text = j.get_ref<const nlohmann::json::string_t&>();
    const auto parsed = UUID::parse(text);
    // The value is not quoted: a record's errors never print what it holds.
    if (!parsed) throw nlohmann::json::type_error::create(302, "not a UUID", &j);
    id = *parsed;
}

} // namespace kr
