/*
 * Checks how the gem atlas is found, read and validated, and what happens without it. The loader
 * takes a folder, reads guidance-gem.json from it and gives either complete data or nothing, so
 * the tests write one altered atlas at a time into a temporary folder. Finding the bundle is a
 * separate step that starts from the program's folder. The last two tests tie the atlas to the
 * pointer's built-in tones: the shipped palette has to equal them, and they remain in use when no
 * bundle is found.
 */
#include "KorvalinDesktopKit/GemAtlas.h"

#include "KorvalinDesktopKit/VandrelCursorPyramid.h"
#include "Views/QtTestApp.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kr {
namespace {

nlohmann::json validAtlas() {
    nlohmann::json frames = nlohmann::json::array();
    // There are 33 frames: indexes 0 to 31 for the turn and index 32 for the still one. Each holds
    // 32 * 32 = 1024 digits, and i % 5 brings in all the allowed digits 0 to 4; frame 7, for
    // example, is all '2'.
    for (int i = 0; i < 33; ++i)
        frames.push_back(std::string(1024, static_cast<char>('0' + i % 5)));
    return {{"size", 32},
            {"turnFrames", 32},
            {"stillFrame", 32},
            {"palette", {{66, 54, 20}, {143, 117, 43}, {255, 209, 77}, {255, 228, 151}}},
            {"frames", frames}};
}

// The folder is removed on return, so the data must not need the file any more.
std::optional<GemAtlas::Data> loadText(const std::string& text) {
    test::TempDir folder;
    test::writeFile(folder / "guidance-gem.json", text);
    return GemAtlas::load(QString::fromStdString(folder.path().string()));
}

TEST(GemAtlas, LoadsOnlyAtlasesThatPassEveryCheck) {
    // Starts from a fresh valid atlas for each case, so one change cannot leak into the next.
    const auto with = [](auto change) {
        nlohmann::json atlas = validAtlas();
        change(atlas);
        return atlas.dump();
    };
    struct Case {
        const char* what;
        std::string text;
        bool loads;
    };
    // The bad characters sit in frames of the right length, so the length check cannot be what
    // refuses them: 1023 + 1 = 1024. The float is written out as 32.0 and so is read back as a
    // float, although its value is right. The absurd size is the largest 64-bit signed integer,
    // whose square does not fit in 64 bits.
    const Case cases[] = {
        {"valid", validAtlas().dump(), true},
        {"extra keys", with([](auto& a) { a["comment"] = "x"; }), true},
        {"component 256", with([](auto& a) { a["palette"][2][1] = 256; }), false},
        {"component -1", with([](auto& a) { a["palette"][0][0] = -1; }), false},
        {"two components", with([](auto& a) {
             a["palette"][1] = {1, 2};
         }),
         false},
        {"three palette entries", with([](auto& a) { a["palette"].erase(3); }), false},
        {"frame of 1023", with([](auto& a) { a["frames"][4] = std::string(1023, '1'); }), false},
        {"frame of 1025", with([](auto& a) { a["frames"][4] = std::string(1025, '1'); }), false},
        {"a 5", with([](auto& a) { a["frames"][32] = std::string(1023, '1') + "5"; }), false},
        {"a space", with([](auto& a) { a["frames"][0] = " " + std::string(1023, '1'); }), false},
        {"a letter", with([](auto& a) {
             // 512 + 1 + 511 = 1024, with the letter in the middle, so looking at the ends of a
             // frame is not enough.
             a["frames"][7] = std::string(512, '1') + "a" + std::string(511, '1');
         }),
         false},
        {"32 frames", with([](auto& a) { a["frames"].erase(0); }), false},
        {"34 frames", with([](auto& a) { a["frames"].push_back(std::string(1024, '0')); }), false},
        {"size 16", with([](auto& a) {
             // The frames shrink to 16 * 16 = 256 as well, which leaves the size itself as the
             // reason for the refusal.
             a["size"] = 16;
             for (auto& f : a["frames"])
                 f = std::string(256, '0');
         }),
         false},
        {"size as text", with([](auto& a) { a["size"] = "32"; }), false},
        {"size as float", with([](auto& a) { a["size"] = 32.0; }), false},
        {"missing frames", with([](auto& a) { a.erase("frames"); }), false},
        {"frame not a string", with([](auto& a) { a["frames"][3] = 7; }), false},
        {"absurd size", with([](auto& a) { a["size"] = 9223372036854775807LL; }), false},
        {"truncated", validAtlas().dump().substr(0, 500), false},
        {"not JSON", "gem", false},
        {"a list", "[1, 2]", false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadText(c.text).has_value(), c.loads) << c.what;
    EXPECT_EQ(loadText(validAtlas().dump())->palette[2], (std::vector<int64_t>{255, 209, 77}));
}

TEST(GemAtlas, AMissingFileOrFolderGivesNoAtlas) {
    test::TempDir folder;
    EXPECT_FALSE(GemAtlas::load(QString::fromStdString(folder.path().string())));
    EXPECT_FALSE(GemAtlas::load(QString::fromStdString((folder / "missing").string())));
    // Now the name exists but is a folder, so a check for existence alone would not do.
    std::filesystem::create_directory(folder / "guidance-gem.json");
    EXPECT_FALSE(GemAtlas::load(QString::fromStdString(folder.path().string())));
}

// The bundle as the build lays it beside the program and as an install lays
// it in the prefix's data folder; a bundle elsewhere is not found.
TEST(GemAtlas, TheBundleIsFoundInABuildAndInAnInstall) {
    const std::string bundle = std::string(GemAtlas::bundleName) + ".bundle";
    // An install is found through share/korvalin next to the program's folder, not inside it:
    // prefix/bin leads to prefix/share/korvalin, while prefix/bin/share/korvalin is passed over.
    const struct {
        std::string bundleFolder;
        std::string program;
        bool found;
    } cases[] = {
        {"build/resources", "build", true},
        {"build", "build", true},
        {"prefix/share/korvalin", "prefix/bin", true},
        {"prefix/share", "prefix/bin", false},
        {"prefix/bin/share/korvalin", "prefix/bin", false},
    };
    for (const auto& c : cases) {
        // A new root for each case keeps the bundle of an earlier one from being found.
        test::TempDir root;
        std::filesystem::create_directories(root / c.bundleFolder / bundle);
        std::filesystem::create_directories(root / c.program);
        const auto found =
            GemAtlas::findBundle(QString::fromStdString((root / c.program).string()));
        // Has to stop the test on a mismatch, because the result is dereferenced below when a
        // bundle is expected.
        ASSERT_EQ(found.has_value(), c.found) << c.bundleFolder;
        if (c.found) {
            EXPECT_EQ(found->toStdString(), (root / c.bundleFolder / bundle).string());
        }
    }
}

TEST(GemAtlas, TheShippedAtlasIsValidAndHoldsTheBuiltInTones) {
    const auto atlas = GemAtlas::load(test::desktopKitBundle());
    ASSERT_TRUE(atlas);
    for (size_t i = 0; i < 4; ++i)
        for (size_t c = 0; c < 3; ++c)
            EXPECT_EQ(atlas->palette[i][c], VandrelCursorPyramid::builtInPalette[i][c]);
}

// Without the bundle beside the test program the pointer keeps its built-in
// tones, says so once, and the process goes on.
TEST(GemAtlasDeathTest, AMissingBundleIsSaidOnceAndLeavesTheBuiltInTones) {
    // In this style the child process starts the test program anew, so a bundle looked up earlier
    // in this process cannot affect the result.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The output is compared as a whole, so a second message from the repeated module() call or
    // from drawing would fail. The child hands its verdict back as the exit code.
    EXPECT_EXIT(
        {
            test::qtApp();
            testing::internal::CaptureStdout();
            const bool none = !GemAtlas::module() && !GemAtlas::data();
            (void)GemAtlas::module();
            QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            VandrelCursorPyramid().draw(painter);
            const std::string printed = testing::internal::GetCapturedStdout();
            std::exit(
                none && printed ==
                            "unable to find bundle named KorvalinDesktopKit_KorvalinDesktopKit\n"
                    ? 0
                    : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kr
