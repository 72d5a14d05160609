/*
 * Gives release notes a label and colour per kind, orders version strings, reads the running
 * version from the bundle and hashes items and releases. Versions are split into numbers before
 * they are compared, so 1.9 is older than 1.10 although plain text would order them the other way.
 * No state is kept between calls.
 */
#include "Kit/VXWhatsNew.h"

#include "Platform/Settings/BundleInfo.h"
#include "Platform/Text/DecimalText.h"
#include "Platform/Text/Hasher.h"
#include "Theme/VX.h"

#include <algorithm>
#include <cstdint>

namespace kr::VXWhatsNew {

QString label(Item::Kind kind) {
    switch (kind) {
    case Item::Kind::new_:
        return "NEW";
    case Item::Kind::better:
        return "BETTER";
    case Item::Kind::fixed:
        return "FIXED";
    }
    return {};
}

QColor color(Item::Kind kind) {
    switch (kind) {
    case Item::Kind::new_:
        return VX::accent;
    case Item::Kind::better:
        return VX::foam;
    case Item::Kind::fixed:
        return VX::muted;
    }
    return {};
}

namespace {

// Splits from the left: "1..2" gives 1 and 2, since the empty piece between the dots is dropped.
std::vector<int64_t> versionPieces(std::string_view version) {
    std::vector<int64_t> pieces;
    while (!version.empty()) {
        const size_t dot = version.find('.');
        const std::string_view piece = version.substr(0, dot);
        if (!piece.empty()) pieces.push_back(decimalInteger(piece).value_or(0));
        // Stepping past npos would wrap to 0 and remove nothing, so without this break the last
        // piece would repeat for ever.
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return pieces;
}

} // namespace

bool isOlder(std::string_view a, std::string_view b) {
    const auto left = versionPieces(a);
    const auto right = versionPieces(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // The shorter version is padded with 0, so 1.2 and 1.2.0 tie and neither is older.
        const int64_t x = i < left.size() ? left[i] : 0;
        const int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

std::string currentVersion() {
    const auto& info = mainBundleInfo();
    auto found = info.find("CFBundleShortVersionString");
    if (found == info.end() || !found->is_string()) return "0";
    return found->get<std::string>();
}

} // namespace kr::VXWhatsNew

size_t
std::hash<kr::VXWhatsNew::Item>::operator()(const kr::VXWhatsNew::Item& item) const noexcept {
    // Takes in the same three fields that == compares, so equal items hash alike.
    return kr::Hasher()
        .combine(item.id.uppercaseText())
        .combine(static_cast<int>(item.kind))
        .combine(item.text)
        .value();
}

size_t std::hash<kr::VXWhatsNew::Release>::operator()(
    const kr::VXWhatsNew::Release& release) const noexcept {
    kr::Hasher hasher;
    hasher.combine(release.version).combine(release.date).combine(release.headline);
    for (const auto& item : release.items)
        hasher.combine(item);
    return hasher.combine(release.link).combine(release.linkLabel).value();
}
