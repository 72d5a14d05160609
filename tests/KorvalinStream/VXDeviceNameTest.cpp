/*
 * Checks how a device name is cleaned, limited, stored and derived from the computer. Validation
 * comes first, as a table from input to result. The storage test then runs set and current against
 * one defaults file in a temporary directory, where each step relies on what the step before left
 * under the key. The last tests pass in machine-info texts, host names and computer names
 * directly, so their results do not depend on the machine that runs them.
 */
#include "KorvalinStream/VXDeviceName.h"

#include "Platform/Settings/UserDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <string>

namespace kr {
namespace {

using test::TempDir;
using VXDeviceName::Problem;

// Counts pieces, not bytes: a piece may be a UTF-8 character of several bytes, or a letter with
// its combining mark.
std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

TEST(VXDeviceName, ValidatesNormalisesAndLimitsNames) {
    struct Case {
        std::string input;
        std::expected<std::string, Problem> result;
    };
    const auto refused = [](Problem p) { return std::unexpected(p); };
    // Two limits apply, and both are reported as tooLong(32). Characters: 32 times "a" passes, 33
    // does not. Bytes: 24 times U+00E9 is 48 bytes and passes, while 25 times is 50 bytes and is
    // refused, though 25 characters are fewer than 32; 17 times U+20AC is 51 bytes.
    const Case cases[] = {
        {"  two   words ", "two words"},
        {"Studio\tB\nLeft", "Studio B Left"},
        {"\u00a0Studio\u2003B\u3000", "Studio B"},
        {"\t\n", refused(Problem::empty())},
        {"", refused(Problem::empty())},
        {"Studio\rB", refused(Problem::invalidCharacters())},
        {"Stu\u200bdio", refused(Problem::invalidCharacters())},
        {"Studio\x01", refused(Problem::invalidCharacters())},
        {"Stu\xff"
         "dio",
         refused(Problem::invalidCharacters())},
        {repeated("\u00e9", 24), repeated("\u00e9", 24)},
        {repeated("\u00e9", 25), refused(Problem::tooLong(32))},
        {repeated("\u20ac", 17), refused(Problem::tooLong(32))},
        {repeated("a", 32), repeated("a", 32)},
        {repeated("a", 33), refused(Problem::tooLong(32))},
        // One character of two code points: 16 of them fit the byte limit, not 17.
        {repeated("e\u0301", 16), repeated("e\u0301", 16)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VXDeviceName::validate(c.input), c.result) << c.input;
}

TEST(VXDeviceName, StoresOnlyValidNamesAndFallsBackToTheSystemDefault) {
    TempDir temp;
    UserDefaults defaults(temp / "defaults.json");
    const std::string key(VXDeviceName::defaultsKey);
    const std::string system = VXDeviceName::systemDefault();
    EXPECT_EQ(VXDeviceName::current(defaults), system);

    EXPECT_EQ(VXDeviceName::set("  Studio   B ", defaults), "Studio B");
    EXPECT_EQ(defaults.get<std::string>(key), "Studio B");
    EXPECT_EQ(VXDeviceName::current(defaults), "Studio B");

    EXPECT_EQ(VXDeviceName::set("Studio\rB", defaults),
              std::unexpected(Problem::invalidCharacters()));
    // A refused name leaves the stored one as it was.
    EXPECT_EQ(defaults.get<std::string>(key), "Studio B");

    // A blank name is no error here, unlike in validate: it removes the key, and the system
    // default is returned.
    EXPECT_EQ(VXDeviceName::set("   ", defaults), system);
    EXPECT_FALSE(defaults.contains(key));

    // A stored name that no longer validates is ignored but kept.
    defaults.set(key, repeated("x", 40));
    EXPECT_EQ(VXDeviceName::current(defaults), system);
    EXPECT_EQ(defaults.get<std::string>(key), repeated("x", 40));
    // A stored value of another type counts as no name, just as an invalid string does.
    defaults.set(key, 42);
    EXPECT_EQ(VXDeviceName::current(defaults), system);
}

TEST(VXDeviceName, NamesTheComputerFromMachineInfoOrItsHostName) {
    TempDir temp;
    const auto info = temp / "machine-info";
    // No machineInfo means that the file is absent, no host that the host name is unknown. A
    // pretty name wins over the host and keeps its inner and outer spaces; a missing or empty one
    // falls through to the host. There ".local" is cut, hyphens become spaces and the ends are
    // trimmed, so "-.local" leaves nothing.
    struct Case {
        std::optional<std::string> machineInfo;
        std::optional<std::string> host;
        std::optional<std::string> name;
    };
    // clang-format off
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Ada's Studio\"\nICON_NAME=computer\n", "box", "Ada's Studio"},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME='  Tape  Room '\n",  "box", "  Tape  Room "},
        {"PRETTY_HOSTNAME=Bare-Name\n",                             "box", "Bare-Name"},
        {"PRETTY_HOSTNAME=\n",                                      "studio-mac.local", "studio mac"},
        {"CHASSIS=desktop\n",                                       "studio-mac.local", "studio mac"},
        {std::nullopt,                                              "\t-rack-\t", "rack"},
        {"PRETTY_HOSTNAME=K\xfc" "che\n",                           "box", "K\uFFFDche"},
        {std::nullopt,                                              "-.local", std::nullopt},
        {std::nullopt,                                              std::nullopt, std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Removes the file of the case before, or a case without machine info would still read it.
        std::filesystem::remove(info);
        if (c.machineInfo) test::writeFile(info, *c.machineInfo);
        EXPECT_EQ(VXDeviceName::computerName({info, c.host}), c.name)
            << c.machineInfo.value_or("-") << " / " << c.host.value_or("-");
    }
}

TEST(VXDeviceName, SystemDefaultValidatesOrCutsTheComputerName) {
    EXPECT_EQ(VXDeviceName::systemDefault(std::nullopt), "Linux");
    EXPECT_EQ(VXDeviceName::systemDefault("  Tape  Room "), "Tape Room");
    // Too long to validate: its first 32 characters, unchanged.
    const std::string longName = " " + repeated("\u20ac", 40);
    // The leading space counts as one of the 32 characters, which leaves 31 of the others. That is
    // 94 bytes, so the cut neither trims nor applies the byte limit of validate.
    EXPECT_EQ(VXDeviceName::systemDefault(longName), " " + repeated("\u20ac", 31));
}

TEST(VXDeviceName, GenericModelNamesMatchExactly) {
    for (const char* name : {"iPhone", "iPad", "iPod touch", "Mac", "Apple Vision Pro"})
        EXPECT_TRUE(VXDeviceName::isGenericModelName(name)) << name;
    // Case and a trailing space both count.
    for (const char* name : {"mac", "Linux", "iPod Touch", "Mac "})
        EXPECT_FALSE(VXDeviceName::isGenericModelName(name)) << name;
}

} // namespace
} // namespace kr
