#pragma once

#include "Platform/Text/UUID.h"

#include <QColor>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// Release notes: what a version brought, and how versions compare.
namespace VXWhatsNew {

struct Item {
    enum class Kind { new_, better, fixed };

    UUID id = UUID::random();
    Kind kind = Kind::new_;
    std::string text;

    bool operator==(const Item&) const = default;
};

// "NEW", "BETTER", "FIXED", and the colour of the label and its square.
QString label(Item::Kind kind);
QColor color(Item::Kind kind);

// Identified by its version; equal over all fields.
struct Release {
    std::string version; // dotted numbers, "1.1.0"
    std::string date;    // display text in capitals, "OCT 2026"
    std::string headline;
    std::vector<Item> items;
    std::optional<std::string> link; // none hides the link row
    std::string linkLabel;

    bool operator==(const Release&) const = default;
};

// Whether version a is older than b, compared piece by piece at "." (empty
// pieces dropped, a missing piece 0). A piece that is not a whole decimal
// integer of 64 bits counts as 0, so "1.0.0-beta" reads as 1.0.0.
bool isOlder(std::string_view a, std::string_view b);

// The running version: the build's "CFBundleShortVersionString" when it is
// text, else "0".
std::string currentVersion();

} // namespace VXWhatsNew

} // namespace kr

template <> struct std::hash<kr::VXWhatsNew::Item> {
    size_t operator()(const kr::VXWhatsNew::Item& item) const noexcept;
};

template <> struct std::hash<kr::VXWhatsNew::Release> {
    size_t operator()(const kr::VXWhatsNew::Release& release) const noexcept;
};
