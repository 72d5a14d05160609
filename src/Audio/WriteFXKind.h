#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kr {

// The stages of the write-effect chain, in processing order.
enum class WriteFXKind : uint8_t {
    attenuation,
    toneLoss,
    hiss,
    saturate,
    warp,
    smear,
    crush,
};

inline constexpr std::array<WriteFXKind, 7> kAllWriteFXKinds = {
    WriteFXKind::attenuation, WriteFXKind::toneLoss, WriteFXKind::hiss,  WriteFXKind::saturate,
    WriteFXKind::warp,        WriteFXKind::smear,    WriteFXKind::crush,
};

std::string_view rawValue(WriteFXKind kind);
std::optional<WriteFXKind> writeFXKindFromRaw(std::string_view raw);

// The mixer row's name and its help text.
std::string_view displayName(WriteFXKind kind);
std::string_view helpText(WriteFXKind kind);

} // namespace kr
