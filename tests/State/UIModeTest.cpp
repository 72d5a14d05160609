/*
 * Checks that a UI mode converts to its raw text and back, and that the stored preference selects
 * it, with korvalin as the fallback.
 */
#include "State/UIPrefKey.h"
#include "support/ScopedDefaults.h"

#include <gtest/gtest.h>
#include <string>

namespace kr {
namespace {

TEST(UIMode, MadeOnlyFromItsTwoRawValues) {
    EXPECT_EQ(kAllUIModes, (std::array{UIMode::legacy, UIMode::korvalin}));
    for (UIMode mode : kAllUIModes)
        EXPECT_EQ(uiModeFromRaw(rawValue(mode)), mode);
    for (const char* other : {"Legacy", "classic", "", "korvalin "})
        EXPECT_EQ(uiModeFromRaw(other), std::nullopt) << other;
}

TEST(UIMode, CurrentModeIsLegacyOnlyForExactlyLegacy) {
    test::ScopedDefaults scoped;
    EXPECT_EQ(UIPrefKey::currentMode(), UIMode::korvalin) << "a fresh installation";
    // Wrong case, unknown text and a value that is not a string all fall back to korvalin. The
    // second legacy entry shows that the setting can switch back afterwards.
    const std::pair<nlohmann::json, UIMode> cases[] = {
        {"legacy", UIMode::legacy},    {"korvalin", UIMode::korvalin}, {"Legacy", UIMode::korvalin},
        {"classic", UIMode::korvalin}, {true, UIMode::korvalin},       {"legacy", UIMode::legacy},
    };
    for (const auto& [stored, expected] : cases) {
        scoped.defaults().setJSON("uiMode", stored); // read again at every call
        EXPECT_EQ(UIPrefKey::currentMode(), expected) << stored;
    }
}

} // namespace
} // namespace kr
