/*
 * Checks what BindingStore does to a user's saved bindings while loading them. Two changes are
 * covered: chords written with a shifted glyph are respelled to the unshifted key, and defaults
 * introduced later are added where their chord is free. A test writes a file, loads it through a
 * new store and compares the list in memory with the one on disk. The ids of late defaults already
 * offered are kept in the user defaults, so a test that is just about respelling must mark them as
 * offered first.
 */
#include "Input/BindingStore.h"
#include "support/PrintedBy.h"
#include "support/ScopedDefaults.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace kr {

// GoogleTest finds this printer by argument-dependent lookup, so it has to be declared in the
// namespace of the type and not in the anonymous one below.
void PrintTo(const InputBinding& binding, std::ostream* out);

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using Chord = std::vector<std::string>;

const std::string kAdoptedKey(BindingStore::kAdoptedLateDefaultsKey);
// The order counts: the last test compares the adopted ids with this list element by element.
const std::vector<std::string> kAllLateDefaults = {
    "2026-09-25.library-l", "2026-09-25.strip-b", "2026-09-25.routing-cmd-shift-r",
    "2026-09-25.routing-global", "2026-09-25.session-new-cmd-n"};

InputBinding keyboard(Chord chord, std::string action, std::string context = "main") {
    return {.source = BindingSource::keyboard,
            .actionId = std::move(action),
            .context = std::move(context),
            .chord = std::move(chord)};
}

// Copies the binding with its id and other fields, so an expected value differs from the stored
// one just in its chord.
InputBinding withChord(InputBinding binding, Chord chord) {
    binding.chord = std::move(chord);
    return binding;
}

// "context action chord", how the added late defaults are compared.
std::string row(const InputBinding& binding) {
    return binding.context + " " + binding.actionId + " " + binding.label();
}

// A user's file in a temporary folder, loaded by a store that counts its
// onChange calls; user defaults in a temporary file.
struct LoadRig {
    test::ScopedDefaults defaults;
    test::TempDir dir;
    int changes = 0;

    fs::path file() const { return dir / "bindings.json"; }
    void write(const std::vector<InputBinding>& list) {
        test::writeFile(file(), *BindingStore::encode(list));
    }
    // Reads the file again instead of asking a store, which shows what was really written back.
    std::vector<InputBinding> saved() const {
        return *BindingStore::decode(test::readFile(file()));
    }
    // Marks ids as already offered, so loading does not add their bindings.
    void adopt(const std::vector<std::string>& ids) { defaults.defaults().set(kAdoptedKey, ids); }
    std::vector<std::string> adopted() {
        return defaults.defaults()
            .get<std::vector<std::string>>(kAdoptedKey)
            .value_or(std::vector<std::string>{});
    }
    // Loads the file; the list afterwards.
    std::vector<InputBinding> load() {
        // A new store for every load, as after a restart: what carries over is the file and the
        // user defaults.
        BindingStore store(dir.path());
        // Set before loading, so that a call made during the load would be counted.
        store.onChange = [this] { ++changes; };
        // False means the file was used. The seed binding on "z" would show up in the list if it
        // had been taken instead.
        EXPECT_FALSE(store.loadOrSeed({keyboard({"z"}, "seeded")}));
        return store.bindings.get();
    }
};

TEST(BindingMigrations, ShiftedGlyphChordsAreRespelledUnlessTheyRepeatABinding) {
    const auto bangA = keyboard({"shift", "!"}, "a");
    const auto oneA = keyboard({"shift", "1"}, "a");
    const auto oneB = keyboard({"shift", "1"}, "b");
    const auto oneAKerfin = keyboard({"shift", "1"}, "a", "kerfin");
    const auto unordered = keyboard({"!", "shift", "cmd"}, "x");
    const auto sameOnceRespelled = keyboard({"shift", "cmd", "!"}, "x");
    const auto pad = InputBinding{
        .source = BindingSource::joystick, .actionId = "a", .context = "global", .pad = "pad1"};
    const auto note = InputBinding{.source = BindingSource::midi,
                                   .actionId = "a",
                                   .context = "main",
                                   .midiKind = "note",
                                   .midiNumber = 60};
    const auto brace = keyboard({"shift", "{"}, "speed_half");
    // A case holds its name, the stored list and the expected one. In the first, shift+! becomes
    // shift+1, which then repeats oneA in action, context and chord, so the respelled one is
    // dropped. With another action or context both stay. Modifiers are put in order as well: "!",
    // shift, cmd becomes cmd, shift, 1.
    const std::vector<std::tuple<const char*, std::vector<InputBinding>, std::vector<InputBinding>>>
        cases = {
            {"repeats a binding", {bangA, oneA}, {oneA}},
            {"the action differs", {bangA, oneB}, {withChord(bangA, {"shift", "1"}), oneB}},
            {"the context differs",
             {bangA, oneAKerfin},
             {withChord(bangA, {"shift", "1"}), oneAKerfin}},
            {"normalised; the first of two equal ones stays",
             {unordered, sameOnceRespelled},
             {withChord(unordered, {"cmd", "shift", "1"})}},
            {"other sources keep their places",
             {pad, brace, note},
             {pad, withChord(brace, {"shift", "["}), note}},
        };
    for (const auto& [what, stored, expected] : cases) {
        LoadRig rig;
        rig.adopt(kAllLateDefaults);
        rig.write(stored);
        EXPECT_EQ(rig.load(), expected) << what;
        EXPECT_EQ(rig.saved(), expected) << what;
        EXPECT_EQ(rig.changes, 0) << what;
    }
}

TEST(BindingMigrations, AFileWithNothingToDoIsNotRewritten) {
    LoadRig rig;
    rig.adopt(kAllLateDefaults);
    const std::vector<InputBinding> list = {keyboard({"?"}, "a"), keyboard({"shift", "/"}, "b"),
                                            keyboard({"cmd", "n"}, "c")};
    rig.write(list);
    // The struct keyword is needed because the function stat has the same name. A rewrite through
    // a rename would change the inode and one in place the modification time, so both are
    // compared.
    struct stat before {};
    ASSERT_EQ(stat(rig.file().c_str(), &before), 0);
    EXPECT_EQ(rig.load(), list) << "a glyph without shift is left alone";
    struct stat after {};
    ASSERT_EQ(stat(rig.file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(BindingMigrations, LateDefaultsAreAddedWhereTheirChordIsFree) {
    const std::string routingGlobal = "global input_routing_toggle cmd+shift+r";
    const std::string library = "main window_library l";
    const std::string strip = "main transport_strip_toggle b";
    const std::string sessionNew = "main session_save_new cmd+n";
    // A case holds its name, the one stored binding and the rows expected to be added, in order. A
    // chord is taken by a keyboard binding in the same context or in the global one, whatever the
    // order of its keys. There are five ids but at most four added rows: routing-cmd-shift-r is
    // recorded as offered without adding a row here.
    const std::vector<std::tuple<const char*, InputBinding, std::vector<std::string>>> cases = {
        {"l taken by another action",
         keyboard({"l"}, "play_stop"),
         {routingGlobal, strip, sessionNew}},
        {"the same chord unordered",
         keyboard({"n", "cmd"}, "clear_all"),
         {routingGlobal, library, strip}},
        {"a global binding takes the chord everywhere",
         keyboard({"b"}, "rewind", "global"),
         {routingGlobal, library, sessionNew}},
        {"the same action already bound",
         keyboard({"cmd", "shift", "r"}, "input_routing_toggle", "global"),
         {library, strip, sessionNew}},
        {"another context takes nothing",
         keyboard({"cmd", "n"}, "kerfin_normalize_all", "kerfin"),
         {routingGlobal, library, strip, sessionNew}},
        {"a keyboard binding without a chord",
         {.actionId = "chew", .context = "main"},
         {routingGlobal, library, strip, sessionNew}},
        {"only keyboard bindings conflict",
         {.source = BindingSource::joystick, .actionId = "a", .context = "main", .pad = "l"},
         {routingGlobal, library, strip, sessionNew}},
    };
    for (const auto& [what, stored, added] : cases) {
        LoadRig rig;
        rig.write({stored});
        const auto list = rig.load();
        std::vector<std::string> rows;
        // Starts at 1 because the stored binding keeps the front place and the additions follow
        // it.
        for (size_t i = 1; i < list.size(); ++i)
            rows.push_back(row(list[i]));
        EXPECT_EQ(rows, added) << what;
        EXPECT_EQ(list.front(), stored) << what;
        EXPECT_EQ(rig.saved(), list) << what;
        // An id is recorded even when its chord was taken, so that default is not offered again on
        // a later load.
        EXPECT_THAT(rig.adopted(), testing::UnorderedElementsAreArray(kAllLateDefaults)) << what;
        EXPECT_EQ(rig.changes, 0) << what;
    }
}

TEST(BindingMigrations, ALateDefaultIsOfferedOnlyOnce) {
    LoadRig rig;
    // The unknown id must survive the load, so the stored list is extended and not replaced.
    rig.adopt({"2026-09-25.strip-b", "an id of a later version"});
    const auto mine = keyboard({"l"}, "play_stop");
    // These three take l, cmd+shift+r and cmd+n. With strip-b already offered there is nothing
    // left to add, and the list stays at three.
    rig.write({mine, keyboard({"cmd", "shift", "r"}, "a", "global"), keyboard({"cmd", "n"}, "b")});
    EXPECT_EQ(rig.load().size(), 3u) << "b is free, but strip-b was offered before";
    EXPECT_THAT(rig.adopted(),
                UnorderedElementsAre("2026-09-25.library-l", "2026-09-25.strip-b",
                                     "2026-09-25.routing-cmd-shift-r", "2026-09-25.routing-global",
                                     "2026-09-25.session-new-cmd-n", "an id of a later version"));

    BindingStore store(rig.dir.path());
    store.loadOrSeed({});
    // The removal is saved to the file, which the next load reads. It leaves two bindings and
    // frees l, but library-l was recorded as offered by the first load, so it does not come back.
    store.remove(mine.id);
    EXPECT_EQ(rig.load().size(), 2u) << "l is free now, and stays so";
}

TEST(BindingMigrations, OnlyADecodedListIsMigrated) {
    for (const char* contents : {"", "[{\"source\": \"hid\"}]"}) {
        LoadRig rig;
        // Empty contents write no file at all, which covers the missing file next to one that does
        // not decode.
        if (*contents) test::writeFile(rig.file(), contents);
        BindingStore store(rig.dir.path());
        // This chord would be respelled if the seeds went through the migration, so finding it
        // unchanged shows that they do not.
        const auto glyph = keyboard({"shift", "!"}, "a");
        test::printedBy([&] { EXPECT_TRUE(store.loadOrSeed({glyph})); });
        EXPECT_EQ(store.bindings.get(), std::vector{glyph}) << "the defaults as they are";
        // Seeding records the late defaults as offered too, so a later load will not add them to
        // the seeded list.
        EXPECT_EQ(rig.adopted(), kAllLateDefaults) << "in table order";
    }
}

} // namespace
} // namespace kr
