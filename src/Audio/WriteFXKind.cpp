/*
 * Ties each write-effect stage to its stored key and its display texts through one table indexed
 * by the enumerator's value.
 */
#include "Audio/WriteFXKind.h"

#include "Platform/Text/JsonCoding.h"

namespace kr {
namespace {

struct KindRow {
    std::string_view raw;
    std::string_view displayName;
    std::string_view helpText;
};

// Rows must stand in the enumerators' order: crush has value 6 and so reads the seventh row. The
// raw values are also the keys of the settings JSON, so changing one makes settings saved under
// the old key fail to decode.
constexpr std::array<KindRow, 7> kKinds = {{
    {"attenuation", "Attenuation", "Volume reduction per layer pass"},
    {"toneLoss", "Tone Loss", "High-frequency roll-off (tape aging)"},
    {"hiss", "Hiss", "Analog noise injection"},
    {"saturate", "Saturation", "Soft clipping / tape warmth"},
    {"warp", "Warp", "Pitch flutter and wow"},
    {"smear", "Smear", "Sample averaging / blur"},
    {"crush", "Crunch", "Bit-depth reduction / digital grit"},
}};

const KindRow& row(WriteFXKind kind) {
    return kKinds[static_cast<size_t>(kind)];
}

} // namespace

std::string_view rawValue(WriteFXKind kind) {
    return row(kind).raw;
}

std::optional<WriteFXKind> writeFXKindFromRaw(std::string_view raw) {
    return enumFromRaw<WriteFXKind>(kKinds, raw);
}

std::string_view displayName(WriteFXKind kind) {
    return row(kind).displayName;
}
std::string_view helpText(WriteFXKind kind) {
    return row(kind).helpText;
}

} // namespace kr
