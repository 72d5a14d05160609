/*
 * Checks how key, pad, MIDI and OSC bindings are labelled, written to JSON, read back and kept in
 * a store with one file on disk. Most store tests build a StoreRig, whose store works in a
 * temporary folder, then compare three views after each step: the list in memory, the file decoded
 * again from disk, and the count of onChange calls. The cases for damaged input also capture what
 * the store prints, because that text is the sole sign of which failure path ran. Subscribers of
 * the list and the onChange callback are separate channels with different rules, and both are
 * tested.
 */
#include "Input/BindingStore.h"

#include "State/KorvalinConfig.h"
#include "support/PrintedBy.h"
#include "support/ScopedDefaults.h"
#include "support/TempDir.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kr {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in kr itself; inside the
// unnamed namespace below it would not be found and failures would print raw bytes.
void PrintTo(const InputBinding& binding, std::ostream* out) {
    *out << nlohmann::json(binding).dump();
}

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::printedBy;
using test::readFile;
using test::TempDir;
using test::writeFile;
using testing::HasSubstr;
using testing::StartsWith;

// The two messages ending in a colon are prefixes, with the cause following on the same line, so
// tests match them with StartsWith; the third is a complete line with its newline and can be
// compared whole.
const std::string kDecodeFailed = "BindingStore: decode failed, falling back to defaults: ";
const std::string kWriteFailed = "BindingStore: write failed: ";
const std::string kKeptCorrupt = "BindingStore: kept unreadable file as bindings.json.corrupt\n";
// Upper case with hyphens, the same form that uppercaseText() gives back, so one constant serves
// both as input and as expected output.
const std::string kId = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";

// Leaves the id to InputBinding itself. Two calls give two different ids even for equal chords,
// which the add and remove test depends on.
InputBinding keyBinding(std::vector<std::string> chord, std::string action = "play_stop",
                        std::string context = "global") {
    return {.source = BindingSource::keyboard,
            .actionId = std::move(action),
            .context = std::move(context),
            .chord = std::move(chord)};
}

// The list is static so that its ids are made once. A list rebuilt on each call would carry new
// ids, and comparing a reloaded file with a second call would fail.
const std::vector<InputBinding>& oneOfEachSource() {
    static const std::vector<InputBinding> list = {
        keyBinding({"cmd", "shift", "r"}, "rec_toggle", "main"),
        {.source = BindingSource::joystick,
         .actionId = "rewind",
         .context = "global",
         .pad = "pad3"},
        {.source = BindingSource::midi,
         .actionId = "play_stop",
         .context = "global",
         .midiKind = "note",
         .midiNumber = 60,
         .midiChannel = 9},
        {.source = BindingSource::midi,
         .actionId = "speed_cycle",
         .context = "global",
         .midiKind = "pitchBend"},
        {.source = BindingSource::osc,
         .actionId = "chew",
         .context = "kerfin",
         .oscPath = "/korvalin/chew"},
    };
    return list;
}

// The store with its file in a temporary folder, counting its onChange calls;
// user defaults in a temporary file.
struct StoreRig {
    test::ScopedDefaults defaults;
    TempDir dir;
    // Declared after dir because its initializer uses the folder's path; members are built in
    // declaration order.
    BindingStore store{dir.path()};
    int changes = 0;

    StoreRig() {
        // The callback holds the rig's address, so a rig has to stay where it was built and must
        // not be copied or moved.
        store.onChange = [this] { ++changes; };
    }
    fs::path file() const { return dir / "bindings.json"; }
    // Reads from disk, not from the store, so it proves what was saved. The result is dereferenced
    // without a check, so call it where the file is expected to decode.
    std::vector<InputBinding> reloaded() const { return *BindingStore::decode(readFile(file())); }
};

// The text values are what ends up in the file, so their spelling matters; the lookup back is
// exact, and "MIDI" in capitals finds nothing.
TEST(BindingSource, RawValuesInOrderAndUnknownGivesNone) {
    std::vector<std::string_view> raws;
    for (auto source : kAllBindingSources)
        raws.push_back(rawValue(source));
    EXPECT_THAT(raws, testing::ElementsAre("keyboard", "joystick", "midi", "osc"));
    EXPECT_EQ(bindingSourceFromRaw("midi"), BindingSource::midi);
    EXPECT_EQ(bindingSourceFromRaw("hid"), std::nullopt);
    EXPECT_EQ(bindingSourceFromRaw("MIDI"), std::nullopt);
}

// The order of precedence is a chord that is not empty, then the pad, the MIDI kind, the OSC path
// and finally "?". Channels are stored from 0 and shown from 1, so 9 reads "ch10"; 255 and an
// unset channel both read "ch*". A note without a number shows 0, while pitch bend leaves its
// number out even when one is set.
TEST(InputBinding, LabelFollowsTheFirstSetField) {
    const std::vector<std::pair<InputBinding, std::string>> cases = {
        {keyBinding({"cmd", "shift", "r"}), "cmd+shift+r"},
        {{.chord = std::vector<std::string>{}, .pad = "pad3"}, "pad3"},
        {{.pad = "pad3", .midiKind = "cc"}, "pad3"},
        {{.midiKind = "cc", .midiNumber = 7, .midiChannel = 0}, "CC7 ch1"},
        {{.midiKind = "note", .midiNumber = 60, .midiChannel = 9}, "Note 60 ch10"},
        {{.midiKind = "note", .midiChannel = 255}, "Note 0 ch*"},
        {{.midiKind = "pitchBend", .midiNumber = 64}, "PB ch*"},
        {{.midiKind = "aftertouch", .midiNumber = 3, .midiChannel = 1}, "aftertouch ch2"},
        {{.oscPath = "/korvalin/play"}, "/korvalin/play"},
        {{}, "?"},
    };
    for (const auto& [binding, label] : cases)
        EXPECT_EQ(binding.label(), label);
}

TEST(BindingStore, RoundTripsEverySourceWithSortedKeysAndNoNulls) {
    StoreRig rig;
    rig.store.bindings = oneOfEachSource();
    rig.store.save();
    EXPECT_EQ(rig.changes, 0) << "save calls no callback";

    const auto text = readFile(rig.file());
    EXPECT_EQ(rig.reloaded(), oneOfEachSource());
    EXPECT_THAT(text, testing::Not(HasSubstr("null")));
    const Json file = Json::parse(text);
    // A nlohmann::json object keeps its keys sorted, so dumping the parsed text again gives the
    // same bytes only if the store wrote ascending keys with an indent of two and nothing after
    // the last bracket.
    EXPECT_EQ(text, file.dump(2)) << "pretty-printed, keys in ascending order";
    EXPECT_EQ(file[0]["id"], rig.store.bindings.get()[0].id.uppercaseText());
    // The five are id, source, actionId, context and chord. Unset optional fields are left out,
    // not written as null.
    EXPECT_EQ(file[0].size(), 5u) << "a keyboard binding has no MIDI or OSC keys";
    EXPECT_EQ(file[3]["midiKind"], "pitchBend");
    EXPECT_FALSE(file[3].contains("midiChannel"));
}

TEST(BindingStore, ReadsHandWrittenEntriesAndIgnoresUnknownKeys) {
    // The raw string is closed and reopened around kId to splice it in. The entry tests three
    // leniencies: 7.0 counts as the whole number 7, a null channel reads as unset, and an unknown
    // key is skipped.
    const auto decoded = BindingStore::decode(R"([{"id": ")" + kId + R"(", "source": "midi",
        "actionId": "rewind", "context": "global", "midiKind": "cc", "midiNumber": 7.0,
        "midiChannel": null, "futureKey": {"a": 1}}])");
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ((*decoded)[0].id.uppercaseText(), kId);
    EXPECT_EQ((*decoded)[0].midiNumber, 7);
    EXPECT_EQ((*decoded)[0].midiChannel, std::nullopt);
}

// Decoding is all or nothing: a valid entry at index 0 does not survive a bad one at index 1. The
// error names the failing entry and key, so a user can find it in a file edited by hand.
TEST(BindingStore, OneBadEntryMakesTheWholeFileUnreadable) {
    const Json good = {{"id", kId},
                       {"source", "keyboard"},
                       {"actionId", "play_stop"},
                       {"context", "global"},
                       {"chord", {"space"}}};
    // Edits a copy of the good entry and places it second, which is why the expected messages
    // carry the path "[1]". The good entry itself stays unchanged for the next case.
    const auto withSecond = [&](const std::function<void(Json&)>& edit) {
        Json second = good;
        edit(second);
        return Json::array({good, second}).dump();
    };
    // The last rows fail before any entry is looked at: an object in place of a list, a text cut
    // short, and raw bytes. The raw bytes begin with a zero byte, so that string needs its
    // explicit length of 4; without it the text would be empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {withSecond([](Json& b) { b["midiNumber"] = 60.5; }),
         "key \"[1].midiNumber\" must be a whole number"},
        {withSecond([](Json& b) { b["id"] = "0A1B2C3D4E5F4A6B8C7D8E9FA0B1C2D3"; }),
         "key \"[1].id\" is invalid"},
        {withSecond([](Json& b) { b["id"] = "{" + kId + "}"; }), "key \"[1].id\" is invalid"},
        {withSecond([](Json& b) { b.erase("context"); }), "key \"[1].context\" is missing"},
        {withSecond([](Json& b) { b["source"] = "hid"; }), "key \"[1].source\" is invalid"},
        {withSecond([](Json& b) { b["source"] = 1; }), "key \"[1].source\" is invalid"},
        {withSecond([](Json& b) { b["chord"] = "cmd+r"; }), "key \"[1].chord\" must be a list"},
        {withSecond([](Json& b) { b["midiChannel"] = 1e30; }), "key \"[1].midiChannel\""},
        {R"({"bindings": []})", "the file does not hold a list of bindings"},
        {"[{\"id\": ", "syntax error"},
        {std::string("\x00\xff\xfe[", 4), "syntax error"},
    };
    for (const auto& [text, error] : cases) {
        // Each error is matched as a substring, since a message may hold more than the part
        // listed, such as the parser's own detail after "syntax error".
        const auto decoded = BindingStore::decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_THAT(decoded.error(), HasSubstr(error)) << text;
    }
}

// Without a folder argument the store takes the configuration's resource folder.
TEST(BindingStore, TheFileSitsBesideTheConfiguration) {
    EXPECT_EQ(BindingStore().fileURL(), KorvalinConfig::bundleResourceDir() / "bindings.json");
}

TEST(BindingStore, AnEmptyListLoadsWithoutSeeding) {
    StoreRig rig;
    // Marks the late defaults as adopted before the load, so that the test is about the empty list
    // alone: a valid "[]" is a user's choice of no bindings and must not count as a missing file.
    rig.defaults.defaults().set(
        std::string(BindingStore::kAdoptedLateDefaultsKey),
        std::vector<std::string>{"2026-09-25.library-l", "2026-09-25.strip-b",
                                 "2026-09-25.routing-cmd-shift-r", "2026-09-25.routing-global",
                                 "2026-09-25.session-new-cmd-n"});
    writeFile(rig.file(), "[]");
    // Starts as the opposite of the expected result, so the check below fails if the call never
    // assigns it.
    bool seeded = true;
    EXPECT_EQ(printedBy([&] { seeded = rig.store.loadOrSeed(oneOfEachSource()); }), "");
    EXPECT_FALSE(seeded);
    EXPECT_TRUE(rig.store.bindings.get().empty());
    EXPECT_EQ(rig.changes, 0);
    EXPECT_EQ(readFile(rig.file()), "[]");
}

// With no file there is nothing to warn about or to keep aside. The seed goes into the list and
// onto disk, and onChange is called once for the whole operation.
TEST(BindingStore, AMissingFileIsSeededSilently) {
    StoreRig rig;
    bool seeded = false;
    EXPECT_EQ(printedBy([&] { seeded = rig.store.loadOrSeed(oneOfEachSource()); }), "");
    EXPECT_TRUE(seeded);
    EXPECT_EQ(rig.store.bindings.get(), oneOfEachSource());
    EXPECT_EQ(rig.reloaded(), oneOfEachSource());
    EXPECT_EQ(rig.changes, 1);
    EXPECT_FALSE(fs::exists(rig.dir / "bindings.json.corrupt"));
}

// A copy kept earlier stays: the new one gets the next number.
TEST(BindingStore, AnUndecodableFileIsKeptAsideBeforeTheDefaultsReplaceIt) {
    StoreRig rig;
    // Well-formed JSON whose source is unknown, so it is the decoding of the entry that fails, not
    // the parsing.
    const std::string original =
        R"([{"id": ")" + kId + R"(", "source": "hid", "actionId": "rewind", "context": "global"}])";
    writeFile(rig.file(), original);
    writeFile(rig.dir / "bindings.json.corrupt", "an older copy");
    bool seeded = false;
    const auto printed = printedBy([&] { seeded = rig.store.loadOrSeed(oneOfEachSource()); });
    // The start and the end are matched apart, which also fixes the order: the decode error comes
    // first, then the name of the kept copy.
    EXPECT_THAT(printed, StartsWith(kDecodeFailed + "key \"[0].source\" is invalid"));
    EXPECT_THAT(printed, testing::EndsWith(
                             "BindingStore: kept unreadable file as bindings.json.corrupt 2\n"));
    EXPECT_TRUE(seeded);
    EXPECT_EQ(rig.reloaded(), oneOfEachSource());
    EXPECT_EQ(readFile(rig.dir / "bindings.json.corrupt"), "an older copy");
    // The kept copy has to match the original text exactly, since it is the user's one way back to
    // the old bindings.
    EXPECT_EQ(readFile(rig.dir / "bindings.json.corrupt 2"), original);
    EXPECT_EQ(rig.changes, 1);
}

TEST(BindingStore, AFileThatCannotBeReadIsKeptWithoutTheDecodeMessage) {
    StoreRig rig;
    // A directory under the file's name exists but cannot be read as a file. It has to be moved,
    // not copied, or the defaults could not be written at that path.
    fs::create_directory(rig.file());
    EXPECT_EQ(printedBy([&] { rig.store.loadOrSeed(oneOfEachSource()); }), kKeptCorrupt);
    EXPECT_TRUE(fs::is_directory(rig.dir / "bindings.json.corrupt"));
    EXPECT_EQ(rig.reloaded(), oneOfEachSource());
}

TEST(BindingStore, AddAppendsAndRemoveDropsEveryMatchAlwaysSavingAndReporting) {
    StoreRig rig;
    auto first = keyBinding({"cmd", "r"}, "rec_toggle");
    auto duplicateChord = keyBinding({"cmd", "r"}, "rewind");
    rig.store.add(first);
    rig.store.add(duplicateChord);
    EXPECT_EQ(rig.changes, 2);
    EXPECT_EQ(rig.reloaded(), (std::vector{first, duplicateChord})) << "both kept, in order";

    // The list is now first, duplicateChord, first. Adding does not check for a known id, and
    // removing one takes out both copies in a single call.
    rig.store.add(first); // the same id twice
    rig.store.remove(first.id);
    EXPECT_EQ(rig.store.bindings.get(), std::vector{duplicateChord});

    // With the file deleted, finding it again below proves that a remove without a match still
    // saves. The five changes are three adds and two removes.
    fs::remove(rig.file());
    rig.store.remove(UUID::random());
    EXPECT_EQ(rig.changes, 5);
    EXPECT_EQ(rig.reloaded(), std::vector{duplicateChord}) << "rewritten though nothing matched";
}

TEST(BindingStore, AnEqualListNotifiesNobody) {
    StoreRig rig;
    rig.store.bindings = oneOfEachSource();
    int heard = 0;
    // Subscribed after the first assignment, so that one is not counted; subscribing does not
    // itself call back with the current list.
    auto watching = rig.store.bindings.subscribe([&](const auto&) { ++heard; });
    rig.store.bindings = rig.store.bindings.get();
    EXPECT_EQ(heard, 0);
    // The list stays equal, so subscribers hear nothing, although the previous test shows that
    // onChange is called for the same kind of remove.
    rig.store.remove(UUID::random());
    EXPECT_EQ(heard, 0);
    rig.store.remove(rig.store.bindings.get()[0].id);
    EXPECT_EQ(heard, 1);
}

TEST(BindingStore, AWriteFailureKeepsTheListAndStillReports) {
    TempDir dir;
    BindingStore store(dir / "gone"); // a folder that cannot take the file
    int changes = 0;
    store.onChange = [&] { ++changes; };
    const auto binding = keyBinding({"space"});
    // The new binding stays usable in memory even though it could not be saved, and listeners are
    // told so that they follow the list and not the file.
    EXPECT_THAT(printedBy([&] { store.add(binding); }), StartsWith(kWriteFailed));
    EXPECT_EQ(store.bindings.get(), std::vector{binding});
    EXPECT_EQ(changes, 1);

    // A lone 0xE9 byte is not valid UTF-8, and nlohmann::json throws by default when asked to dump
    // it. An exception leaving save() would fail this test.
    InputBinding badText = keyBinding({"caf\xe9"});
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means the
    // output begins with the write-failure prefix.
    EXPECT_EQ(printedBy([&] {
                  store.bindings = {badText};
                  store.save();
              }).rfind(kWriteFailed, 0),
              0u);
}

} // namespace
} // namespace kr
