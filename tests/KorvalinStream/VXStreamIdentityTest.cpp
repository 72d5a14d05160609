/*
 * Checks how a stream id is kept across runs in three places: a file in a state directory, a
 * mirror of the id in the user defaults, and a flag in the defaults saying that the file has been
 * stored on this machine. A valid file wins and repairs the defaults. If the file is missing or
 * invalid, the flag decides: when set, a new id is drawn and reported as a reset; otherwise a
 * valid mirror is still used. The tests run this against real files, then check the bare decision
 * and the choice of directory.
 */
#include "KorvalinStream/VXStreamIdentity.h"

#include "KorvalinStream/VXStream.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/xattr.h>

namespace kr {
namespace {

using test::TempDir;

constexpr const char* app = "korvalin-mac";
// The mirror of the id; the key below it holds the flag.
constexpr const char* sidKey = "kr.stream.sid.korvalin-mac";
constexpr const char* localKey = "kr.stream.sid.korvalin-mac.deviceLocal";

// The validity check must come first: it lets only hex digits through to std::isupper, which is
// undefined for negative char values.
bool isLowerCaseSID(const std::string& sid) {
    return VXStream::isValidSID(sid) &&
           std::ranges::none_of(sid, [](char c) { return std::isupper(c); });
}

// The attribute value has no terminating zero, so the string is built from the returned length. A
// failed read, also of a value longer than 16 bytes, gives "(none)".
std::string backupAttribute(const std::filesystem::path& path) {
    char value[16] = {};
    const ssize_t n = getxattr(path.c_str(), "user.xdg.robots.backup", value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

// Tries a real write, because some file systems refuse user attributes; the backup checks are
// skipped there.
bool keepsUserAttributes(const std::filesystem::path& folder) {
    return setxattr(folder.c_str(), "user.korvalin.probe", "1", 1, 0) == 0;
}

TEST(VXStreamIdentity, KeepsOneIdPerMachineAndReportsAGoneFile) {
    TempDir temp;
    UserDefaults defaults(temp / "defaults.json");
    const auto directory = temp / "state" / "KorvalinStream";
    const auto file = directory / "sid.korvalin-mac";

    // First run.
    const auto first = VXStream::identity(app, defaults, directory);
    EXPECT_TRUE(isLowerCaseSID(first.sid)) << first.sid;
    EXPECT_FALSE(first.wasReset);
    EXPECT_EQ(test::readFile(file), first.sid);
    EXPECT_EQ(defaults.get<std::string>(sidKey), first.sid);
    EXPECT_EQ(defaults.get<bool>(localKey), true);
    // A second call finds the file and returns the same id without a reset.
    EXPECT_EQ(VXStream::identity(app, defaults, directory), first);
    if (keepsUserAttributes(temp.path())) {
        EXPECT_EQ(backupAttribute(directory), "false");
        EXPECT_EQ(backupAttribute(file), "false");
    }

    // The file is gone: the mirror is not trusted.
    std::filesystem::remove(file);
    const auto fresh = VXStream::identity(app, defaults, directory);
    EXPECT_NE(fresh.sid, first.sid);
    EXPECT_TRUE(fresh.wasReset);
    EXPECT_EQ(defaults.get<std::string>(sidKey), fresh.sid);
    EXPECT_EQ(test::readFile(file), fresh.sid);
    EXPECT_EQ(VXStream::streamID(app, defaults, directory), fresh.sid);
    // The reset is reported once: the call that drew the new id also wrote the file, which this
    // call finds.
    EXPECT_FALSE(VXStream::identity(app, defaults, directory).wasReset);

    // The defaults are gone: the file restores them.
    defaults.remove(sidKey);
    // The flag has to go too, so that its return below proves that reading a valid file sets it
    // again.
    defaults.remove(localKey);
    EXPECT_EQ(VXStream::identity(app, defaults, directory), (VXStream::Identity{fresh.sid, false}));
    EXPECT_EQ(defaults.get<std::string>(sidKey), fresh.sid);
    EXPECT_EQ(defaults.get<bool>(localKey), true);

    // No usable directory, with the flag set: a new id, reported, flag kept.
    test::writeFile(temp / "plain", "a file");
    // A path below a regular file cannot be created, whatever rights the test runs with.
    const auto blocked = temp / "plain" / "KorvalinStream";
    const auto unwritable = VXStream::identity(app, defaults, blocked);
    EXPECT_TRUE(unwritable.wasReset);
    EXPECT_NE(unwritable.sid, fresh.sid);
    EXPECT_EQ(defaults.get<std::string>(sidKey), unwritable.sid);
    EXPECT_EQ(defaults.get<bool>(localKey), true);
}

TEST(VXStreamIdentity, WithoutADirectoryTheMirrorStandsAndNothingIsReported) {
    TempDir temp;
    test::writeFile(temp / "plain", "a file");
    const auto blocked = temp / "plain" / "KorvalinStream";
    UserDefaults defaults(temp / "defaults.json");
    defaults.set(sidKey, std::string("00c0ffee"));
    EXPECT_EQ(VXStream::identity(app, defaults, blocked), (VXStream::Identity{"00c0ffee", false}));
    // The flag stays unset because no file could be written; setting it would make the next run
    // discard the mirror and report a reset.
    EXPECT_FALSE(defaults.contains(localKey));

    // Values of the wrong type count as missing.
    UserDefaults mistyped(temp / "mistyped.json");
    // The number has eight digits and would pass as an id if it were converted to text. Likewise,
    // a "yes" taken as a set flag would show as a reset below.
    mistyped.set(sidKey, 12345678);
    mistyped.set(localKey, std::string("yes"));
    const auto drawn = VXStream::identity(app, mistyped, blocked);
    EXPECT_TRUE(isLowerCaseSID(drawn.sid));
    EXPECT_FALSE(drawn.wasReset);
    EXPECT_EQ(mistyped.get<std::string>(sidKey), drawn.sid);
}

// Surrounding white space is ignored and upper case is accepted, but the id needs exactly eight
// hex digits. The literal with \xff is split in two because the hex escape would otherwise swallow
// the digits after it.
TEST(VXStreamIdentity, ReadsOnlyFilesHoldingAValidId) {
    struct Case {
        std::string contents;
        std::optional<std::string> sid; // none: treated as missing
    };
    // clang-format off
    const Case cases[] = {
        {" 0a1b2c3d\n",       "0a1b2c3d"},
        {"0A1B2C3D",          "0A1B2C3D"},
        {"0a1b2c3",           std::nullopt},
        {"0a1b2c3d4",         std::nullopt},
        {"0a1b2c3g",          std::nullopt},
        {"0a1b\xff" "2c3d",   std::nullopt},
        {"",                  std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        TempDir temp;
        UserDefaults defaults(temp / "defaults.json");
        // With the flag set, a missing file shows as a reset.
        defaults.set(localKey, true);
        test::writeFile(temp / "sid.korvalin-mac", c.contents);
        const auto identity = VXStream::identity(app, defaults, temp.path());
        if (c.sid) {
            EXPECT_EQ(identity, (VXStream::Identity{*c.sid, false})) << c.contents;
            // A valid file is left as it is, with its white space and letter case.
            EXPECT_EQ(test::readFile(temp / "sid.korvalin-mac"), c.contents);
        } else {
            EXPECT_TRUE(identity.wasReset) << c.contents;
            // An unusable file is replaced by the new id, so the next run finds a valid one.
            EXPECT_EQ(test::readFile(temp / "sid.korvalin-mac"), identity.sid);
        }
    }
}

TEST(VXStreamIdentity, DecisionTable) {
    using VXStream::IdentityDecision;
    // The ids differ so that a decision shows which source it came from. With the flag set, the
    // mirror is ignored even when valid; without it, an invalid mirror leads to a new id but no
    // reset.
    const std::optional<std::string> valid = "0a1b2c3d", other = "99887766", invalid = "xyz";
    struct Case {
        std::optional<std::string> file;
        bool flag;
        std::optional<std::string> mirror;
        IdentityDecision decision;
    };
    // clang-format off
    const Case cases[] = {
        {valid,        true,  other,        {valid, false}},
        {valid,        false, std::nullopt, {valid, false}},
        {invalid,      true,  other,        {std::nullopt, true}},
        {std::nullopt, true,  std::nullopt, {std::nullopt, true}},
        {std::nullopt, false, other,        {other, false}},
        {invalid,      false, invalid,      {std::nullopt, false}},
        {std::nullopt, false, std::nullopt, {std::nullopt, false}},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(VXStream::identityDecision(c.file, c.flag, c.mirror), c.decision)
            << c.file.value_or("-") << " " << c.flag << " " << c.mirror.value_or("-");
}

TEST(VXStreamIdentity, LivesInTheStateDirectory) {
    {
        test::ScopedEnv state("XDG_STATE_HOME", "/x/state");
        EXPECT_EQ(VXStream::identityDirectory(), "/x/state/Korvalin/KorvalinStream");
    }
    {
        // An empty variable counts as unset, so the path falls back to .local/state under HOME.
        test::ScopedEnv state("XDG_STATE_HOME", "");
        test::ScopedEnv home("HOME", "/home/player");
        EXPECT_EQ(VXStream::identityDirectory(),
                  "/home/player/.local/state/Korvalin/KorvalinStream");
        test::ScopedEnv noHome("HOME", "");
        // With neither variable usable there is no directory, rather than a path relative to the
        // working directory.
        EXPECT_EQ(VXStream::identityDirectory(), std::nullopt);
    }
}

} // namespace
} // namespace kr
