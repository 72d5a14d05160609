/*
 * Drives the input routing store through its public calls and checks three results: the state it
 * publishes, the JSON records it leaves in the defaults, and the gain targets that reach a
 * captured device's matrix. Tests on the plain fixture work without captures, while those on the
 * mix fixture attach captures made by a rig. Data mostly runs from a seeded record through attach
 * into strips, pairs and scenes, then back to the record, where a second store on the same
 * defaults reads it again. Records have to be seeded before the store that should load them is
 * built or attached. Where loading is deferred, the worker job runs first and the main queue after
 * it.
 */
#include "State/InputRoutingStore.h"

#include "Platform/Queues/ManualMainQueue.h"
#include "support/AudioFileFixtures.h"
#include "support/InputCaptureRig.h"
#include "support/PrintedBy.h"
#include "support/TempDir.h"

#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace kr {
namespace {

using test::attachAll;
using test::leftTarget;
using test::rightTarget;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Fills in just what is needed to list a device as present with an input. No capture goes with it,
// so a store given this device has a name to show but no channels to mix.
AudioDeviceInfo inputDevice(const std::string& uid, const std::string& name) {
    AudioDeviceInfo device;
    device.uid = uid;
    device.name = name;
    device.hasInput = true;
    return device;
}

// The main queue of a test that posts to it or hears of defaults written.
class InstalledMainQueue {
public:
    // MainQueue is handed the address of this object's own member, which is why copying is
    // deleted: a copy's destructor would uninstall the queue while the first object still needs
    // it. The destructor body runs before the member is destroyed, so the pointer is cleared while
    // the queue still exists.
    InstalledMainQueue() { MainQueue::install(&queue); }
    ~InstalledMainQueue() { MainQueue::install(nullptr); }
    InstalledMainQueue(const InstalledMainQueue&) = delete;
    InstalledMainQueue& operator=(const InstalledMainQueue&) = delete;

    ManualMainQueue queue;
};

// GoogleTest builds a new fixture object for each test, so records written by one test are not
// carried into the next through these members.
class InputRoutingStoreTest : public testing::Test {
protected:
    test::TempDir folder;
    // Must stay below the folder: members are built in declaration order and this initializer uses
    // the folder's path. Destruction runs the other way, so the defaults go before their directory
    // does.
    UserDefaults defaults{folder / "defaults.json"};
};

// The two stores share nothing but the defaults. The first one's scope ends before the second is
// built, so what the second shows has come through the saved record.
TEST_F(InputRoutingStoreTest, AStoredDeviceComesBackDisconnectedInAnotherStore) {
    {
        InputRoutingStore first(defaults);
        // The four arguments are the running captures, the devices present, the enabled UIDs in
        // order, and error texts by UID. Here the device is present and enabled but has no capture
        // yet, hence the connecting status.
        first.attach({}, {inputDevice("desk", "Desk")}, {"desk"}, {});
        auto& desk = *first.devices().get().at(0);
        EXPECT_EQ(desk.status().get(), "Connecting input…");
        EXPECT_EQ(desk.deviceName().get(), "Desk");
        // Give it a saved mix of two channels, as a captured device would have.
        desk.attachDevice("desk", "Desk", std::vector<std::string>{"L", "R"}, nullptr);
        // Changes the second strip from its default gain of 1.0, so the value read back below can
        // only come from the saved record.
        desk.setGain(1, 0.5f);
    }
    InputRoutingStore second(defaults);
    // Neither UID is among the devices present. An error text, where there is one, is shown in
    // place of the disconnected status, as the second entry checks.
    second.attach({}, {}, {"desk", "desk", "gone"}, {{"gone", "Input failed"}});
    ASSERT_EQ(second.devices().get().size(), 2u); // the repeat dropped
    const auto& desk = *second.devices().get()[0];
    EXPECT_EQ(desk.status().get(), InputRoutingStore::kDisconnected);
    EXPECT_EQ(desk.deviceName().get(), "Desk"); // the saved name
    // The labels given above were "L" and "R", yet numbered ones come back: while the device is
    // disconnected, its labels are made from the number of saved strips.
    EXPECT_THAT(desk.channelNames().get(), ElementsAre("IN 1", "IN 2"));
    EXPECT_EQ(desk.strips().get()[1].gain, 0.5f);
    EXPECT_EQ(second.devices().get()[1]->status().get(), "Input failed");
    EXPECT_THAT(second.enabledUIDs().get(), ElementsAre("desk", "gone"));
}

// Uses the store directly as the store of a single device, with a null capture, so the strip rules
// are checked without a matrix behind them.
TEST_F(InputRoutingStoreTest, FreshStripsAndPairedEdits) {
    InputRoutingStore store(defaults);
    store.attachDevice("six", "Six", std::vector<std::string>(6, "ch"), nullptr);
    const auto& strips = store.strips().get();
    ASSERT_EQ(strips.size(), 6u);
    // The default layout of a device with several channels: the first two are panned hard left and
    // hard right and sound, and the channels from index 2 on start muted.
    EXPECT_EQ(strips[0].pan, -1.0f);
    EXPECT_EQ(strips[1].pan, 1.0f);
    EXPECT_TRUE(strips[2].mute && strips[5].mute && !strips[1].mute);

    store.combine(0, 1);
    // None of these may alter the pair made above. Channel 0 is already taken, 2 cannot pair with
    // itself, 6 is one past the last of six channels, and -1 lies below the first.
    for (auto [a, b] : {std::pair{0, 2}, {2, 2}, {3, 6}, {-1, 3}}) // paired, same, out of range
        store.combine(a, b);
    EXPECT_THAT(store.pairs().get(), ElementsAre(InputChannelPair{0, 1, 0.0f}));

    // Two rules at once: gain is held to the range 0 to 2, and an edit of one member sets both. So
    // 3.0 on channel 1 gives 2.0 on channels 0 and 1, and -1.0 on channel 0 gives 0.0 on both.
    store.setGain(1, 3.0f);
    EXPECT_EQ(store.strips().get()[0].gain, 2.0f);
    EXPECT_EQ(store.strips().get()[1].gain, 2.0f);
    store.setGain(0, -1.0f);
    EXPECT_EQ(store.strips().get()[1].gain, 0.0f);
    store.setGain(6, 1.0f); // no such channel
    EXPECT_EQ(store.strips().get().size(), 6u);
}

// Covers the naming rules and the saved form together, since the expectations are read from a
// second store on the same defaults.
TEST_F(InputRoutingStoreTest, ScenesAreNumberedRenamedAndKept) {
    InputRoutingStore store(defaults);
    store.attach({}, {inputDevice("desk", "Desk")}, {"desk"}, {});
    store.addScene();
    store.addScene();
    // Copied by value, so the id stays usable while the renames below change the published list.
    const auto first = store.scenes().get()[0].id;
    // A new name is trimmed and put in capitals, giving "STUDIO". One that trims to nothing, or an
    // id that matches no scene, leaves the names as they were.
    store.rename(first, "  studio \n");
    store.rename(first, "   "); // nothing left: unchanged
    store.rename(UUID::random(), "other");

    InputRoutingStore reloaded(defaults);
    const auto& scenes = reloaded.scenes().get();
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[0].name, "STUDIO");
    EXPECT_EQ(scenes[1].name, "SCENE 2");
    // Adding a scene makes it the active one, so the second scene is active, and that choice is
    // saved with the list.
    EXPECT_EQ(reloaded.activeSceneID().get(), scenes[1].id);
    // The device list is optional: a scene of the collection has one, while older scenes lack it.
    // The mix sits in one entry per device there, and the scene's own strip list stays empty here.
    ASSERT_TRUE(scenes[0].devices);
    EXPECT_EQ(scenes[0].devices->at(0).name, "Desk");
    EXPECT_TRUE(scenes[0].strips.empty());
}

TEST_F(InputRoutingStoreTest, UndecodableRecordsCountAsNone) {
    // One scene with a malformed id is enough to make the whole record undecodable, so the store
    // starts with an empty list.
    defaults.setJSON(InputRoutingStore::kScenesKey,
                     {{"scenes", {{{"id", "not a uuid"}, {"name", "X"}, {"strips", {}}}}}});
    // This strip has a gain but no pan, mute or solo. With the record unreadable and no capture
    // attached, there is no channel count to build defaults from, so the strip list below is
    // empty.
    defaults.setJSON("inputRouting.desk", {{"strips", {{{"gain", 1}}}}});
    InputRoutingStore store(defaults);
    EXPECT_TRUE(store.scenes().get().empty());
    store.attach({}, {}, {"desk"}, {});
    EXPECT_TRUE(store.devices().get()[0]->strips().get().empty());
}

// A scenes record this program cannot read (a hand edit, another version's
// form) still holds the user's scenes: it is kept in a file beside the
// defaults, while the scenes load off the main thread, before the store writes
// its own record over it. A second bad record never replaces the first one's copy.
TEST_F(InputRoutingStoreTest, AnUndecodableScenesRecordIsKeptBeforeItIsWrittenOver) {
    using J = nlohmann::json;
    // Builds a scene that decodes when given a good strip and pair, so a row can break one part
    // and leave the rest valid. The strip is used twice; when it is bad, the error names the
    // first, strips[0].
    const auto scene = [](J strip, J pair) {
        return J{{"id", UUID::random().uppercaseText()},
                 {"name", "VERSE"},
                 {"strips", {strip, strip}},
                 {"pairs", {pair}}};
    };
    // The valid forms. Rows that test a strip or a pair replace one of these and keep the other,
    // so the reported path can point to a single cause.
    const J strip = {{"gain", 1}, {"pan", 0}, {"mute", false}, {"solo", false}};
    const J pair = {{"left", 0}, {"right", 1}, {"balance", 0}};
    struct Row {
        J record;
        std::string problem; // where the line says it failed
    };
    // The rows go from the outside in: a list where an object belongs, a string where the scene
    // list belongs, a strip lacking its solo, a channel number too large, and a bad imported id.
    // The value 1e20 is beyond what a 64-bit integer holds, about 9.2e18, so it must be refused
    // before conversion.
    const std::vector<Row> rows = {
        {J::array({scene(strip, pair)}), "must be an object"},
        {{{"scenes", "VERSE"}}, "key \"scenes\" must be a list"},
        {{{"scenes", {scene({{"gain", 1}, {"pan", 0}, {"mute", false}}, pair)}}},
         "key \"scenes[0].strips[0].solo\" is missing"},
        {{{"scenes", {scene(strip, {{"left", 1e20}, {"right", 1}, {"balance", 0}})}}},
         "key \"scenes[0].pairs[0].left\" is out of range"},
        {{{"scenes", {scene(strip, pair)}}, {"importedSceneIDs", {"not a UUID"}}},
         "key \"importedSceneIDs[0]\" is invalid"},
    };
    // The first copy has the plain name and later ones are numbered from 2: i = 0 gives
    // "inputRouting.scenes.corrupt" and i = 1 gives "inputRouting.scenes.corrupt 2".
    const auto keptAs = [&](size_t i) {
        return folder /
               ("inputRouting.scenes.corrupt" + (i == 0 ? "" : " " + std::to_string(i + 1)));
    };
    // Needed because a store that loads on a worker hands its result over through the main queue.
    // It is declared outside the loop, so it outlives the stores made inside.
    InstalledMainQueue main;
    // The rows share one folder on purpose. Each finds the copies of the rows before it, which is
    // what forces the numbered names.
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.record.dump());
        defaults.setJSON(InputRoutingStore::kScenesKey, row.record);
        bool startedEmpty = false;
        std::vector<InputScene> scenes;
        // The store lives and dies inside the captured block, so everything it prints in its
        // lifetime is collected. The results the checks need are copied to variables outside.
        const auto printed = test::printedBy([&] {
            std::vector<std::function<void()>> worker;
            // The second argument receives the loading job. This one merely stores it, so the test
            // decides when and on which thread it runs.
            InputRoutingStore store(defaults,
                                    [&](auto work) { worker.push_back(std::move(work)); });
            store.attach({}, {inputDevice("desk", "Desk")}, {"desk"}, {});
            // Joined before the main queue is run, since the job has to post its result before
            // there is anything to deliver. A real second thread is used so that the load truly
            // happens off the main one.
            std::thread(worker.at(0)).join();
            main.queue.runDue();
            startedEmpty = store.scenes().get().empty();
            // Adding a scene makes the store write its own record over the bad one, and the toggle
            // is one more operation after that. The copy must already exist by then, which the
            // file comparison below confirms.
            store.addScene();
            store.toggleDevice("desk");
            scenes = store.scenes().get();
        });
        const auto kept = keptAs(i);
        EXPECT_THAT(printed, StartsWith("InputRouting: \"inputRouting.scenes\" in " +
                                        defaults.file().string() + " does not decode: "));
        EXPECT_THAT(printed, HasSubstr(row.problem));
        EXPECT_THAT(printed,
                    EndsWith("; kept it as " + kept.string() + " and started with no scenes\n"));
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        // With exceptions turned off, a missing or damaged copy parses to a discarded value and
        // fails the comparison, instead of ending the test with an exception.
        EXPECT_EQ(J::parse(test::readFile(kept), nullptr, false), row.record);
        EXPECT_TRUE(startedEmpty);
        EXPECT_EQ(scenes.size(), 1u) << "the store works on with the scenes added since";
        // A store built without a worker has its scenes as soon as the constructor returns.
        // Printing nothing shows that the record now in the defaults decodes.
        std::vector<InputScene> readBack;
        EXPECT_EQ(test::printedBy([&] { readBack = InputRoutingStore(defaults).scenes().get(); }),
                  "");
        EXPECT_EQ(readBack, scenes) << "its own record replaced the kept one";
    }
    // Checked again after the last row, since a later copy written over an earlier one would go
    // unseen inside the loop.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(J::parse(test::readFile(keptAs(i)), nullptr, false), rows[i].record) << i;
}

// With nowhere to keep a copy, the record stays as it is: the scenes of this
// run live in memory, and a later start that can keep it does.
TEST_F(InputRoutingStoreTest, AScenesRecordThatCannotBeKeptIsLeftAsItIs) {
    const nlohmann::json bad = {{"scenes", 3}};
    defaults.setJSON(InputRoutingStore::kScenesKey, bad);
    // Takes away the directory the copy would be written to. The defaults object still answers
    // from what it holds, so the record itself can still be compared.
    std::filesystem::remove_all(folder.path());
    size_t scenes = 0;
    const auto printed = test::printedBy([&] {
        InputRoutingStore store(defaults);
        store.attach({}, {inputDevice("desk", "Desk")}, {"desk"}, {});
        // Both operations would normally save the scenes. Here they must work in memory alone,
        // leaving one scene in the store and the bad record in the defaults.
        store.addScene();
        store.toggleDevice("desk");
        scenes = store.scenes().get().size();
    });
    EXPECT_EQ(scenes, 1u);
    EXPECT_THAT(printed, HasSubstr("; could not keep it: "));
    EXPECT_THAT(printed, EndsWith("; left it as it is and saves no scenes until the next start\n"));
    EXPECT_TRUE(defaults.holds(InputRoutingStore::kScenesKey, bad));

    // With the directory back, a new store tries again. Being a new store matters, as the earlier
    // one had given up saving scenes for its whole run.
    std::filesystem::create_directories(folder.path());
    const auto kept = folder / "inputRouting.scenes.corrupt";
    EXPECT_THAT(test::printedBy([&] { InputRoutingStore(defaults).attach({}, {}, {}, {}); }),
                EndsWith("; kept it as " + kept.string() + " and started with no scenes\n"));
    EXPECT_EQ(nlohmann::json::parse(test::readFile(kept), nullptr, false), bad);
    // Once the copy is on disk the record may be replaced, and this start has done so.
    EXPECT_FALSE(defaults.holds(InputRoutingStore::kScenesKey, bad));
}

// Real captures of virtual devices: what the store publishes is read back
// from their matrices.
class InputRoutingMixTest : public InputRoutingStoreTest {
protected:
    // Reads the raw JSON, past the store, so tests can see exactly what was saved. The result is
    // empty when the device has no record.
    std::optional<nlohmann::json> record(const std::string& uid) const {
        return defaults.get<nlohmann::json>("inputRouting." + uid);
    }

    test::InputCaptureRig rig;
    // Built with the fixture, before the test body runs, so it has already loaded its scenes from
    // empty defaults. A test that seeds the scenes record has to build its own store to have it
    // read; device records are read later, at attach.
    InputRoutingStore collection{defaults};
};

// A device's record that does not decode holds its mix: it is kept in a file
// named after the device before the default layout replaces it, once however
// often the device is attached; with nowhere to keep it, it is left alone and
// the mix of this run lives in memory.
TEST_F(InputRoutingMixTest, AnUndecodableDeviceRecordIsKeptOnceBeforeItIsReplaced) {
    const nlohmann::json bad = {{"strips", {{{"gain", "loud"}}}}, {"name", "Desk"}};
    // Holds characters that do not go into the file name. The colon and the slash become one
    // underscore each, and the accented letter becomes two because it takes two bytes in UTF-8,
    // giving "hw_0_D__sk".
    const std::string uid = "hw:0/Désk";
    const auto keptAs = folder / "inputRouting.hw_0_D__sk.corrupt";
    auto desk = rig.capture(uid, 2);
    defaults.setJSON("inputRouting." + uid, bad);
    const auto printed = test::printedBy([&] {
        // Enables the device without its capture first, then attaches it twice with it. Three
        // attaches must still produce one copy and one printed line.
        collection.attach({}, {}, {uid}, {});
        attachAll(collection, {desk});
        attachAll(collection, {desk});
    });
    EXPECT_THAT(printed, StartsWith("InputRouting: \"inputRouting." + uid + "\" in " +
                                    defaults.file().string() + " does not decode: "));
    EXPECT_THAT(printed, EndsWith("; kept it as " + keptAs.string() +
                                  " and started the device with its default mix\n"));
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(nlohmann::json::parse(test::readFile(keptAs), nullptr, false), bad);
    EXPECT_THAT(
        collection.devices().get()[0]->strips().get(),
        ElementsAre(InputStrip{1.0f, -1.0f, false, false}, InputStrip{1.0f, 1.0f, false, false}));
    EXPECT_NE(record(uid), bad) << "the device writes its own record";

    // Puts the same bad record back and removes the directory, so this time the copy cannot be
    // made. The next attach reads the record again and meets the failure.
    defaults.setJSON("inputRouting." + uid, bad);
    std::filesystem::remove_all(folder.path());
    EXPECT_THAT(test::printedBy([&] {
                    attachAll(collection, {desk});
                    collection.devices().get()[0]->setGain(0, 0.5f);
                }),
                EndsWith("; left it as it is and saves no mix for this device until the next "
                         "start\n"));
    // The pair of checks that matter here: the edit takes effect in the running mix, and the
    // unreadable record stays untouched.
    EXPECT_EQ(collection.devices().get()[0]->strips().get()[0].gain, 0.5f);
    EXPECT_EQ(record(uid), bad);
}

// Checks both ends of the default layout: the published strips, and the targets the matrix was
// given for them.
TEST_F(InputRoutingMixTest, FirstAttachPublishesTheDefaultLayout) {
    auto mono = rig.capture("mono", 1);
    auto six = rig.capture("six", 6);
    attachAll(collection, {mono, six});
    const auto& monoStore = *collection.devices().get()[0];
    // A single channel is centred, unlike the first channel of a wider device, which is panned
    // hard left. At pan 0 it plays at full gain on both sides.
    EXPECT_THAT(monoStore.strips().get(), ElementsAre(InputStrip{1.0f, 0.0f, false, false}));
    EXPECT_EQ(leftTarget(*mono, 0), 1.0f);
    EXPECT_EQ(rightTarget(*mono, 0), 1.0f) << "the centre is not attenuated";
    EXPECT_EQ(monoStore.capture(), mono);

    const auto& strips = collection.devices().get()[1]->strips().get();
    ASSERT_EQ(strips.size(), 6u);
    // A matrix that no store has touched serves as the reference: its built-in targets and the
    // store's default layout have to agree, or attaching a device would change its sound. The loop
    // covers the channels past the sixth as well. Right-hand targets follow in the same array,
    // from kRightTargets on.
    InputMatrix fresh;
    for (int32_t c = 0; c < InputMatrix::kChannels; ++c) {
        EXPECT_EQ(leftTarget(*six, c), kr_atomic_float_load(fresh.targets(), c)) << c;
        EXPECT_EQ(rightTarget(*six, c),
                  kr_atomic_float_load(fresh.targets(), InputMatrix::kRightTargets + c))
            << c;
    }
    EXPECT_TRUE(record("six")) << "a captured device writes its record";
}

TEST_F(InputRoutingMixTest, PairsFollowTheirBalanceAndSplitBackToLeftAndRight) {
    auto six = rig.capture("six", 6);
    attachAll(collection, {six});
    auto& store = *collection.devices().get()[0];
    collection.addScene();
    // Counted from after the scene is added. The five edits up to the split are combine, two pan
    // moves, a mute and the split itself, one notification each.
    int mixChanges = 0;
    const auto counting = collection.mixChanges().subscribe([&](uint64_t) { ++mixChanges; });

    store.combine(0, 1);
    // A pair is displayed once, under its left channel, so channel 1 drops out of the list.
    // Looking the pair up by channel 1 still finds it.
    EXPECT_THAT(store.displayedChannels(), ElementsAre(0, 2, 3, 4, 5));
    EXPECT_EQ(store.pairFor(1), (InputChannelPair{0, 1, 0.0f}));
    EXPECT_EQ(leftTarget(*six, 0), 1.0f);
    EXPECT_EQ(rightTarget(*six, 1), 1.0f);

    // On a paired channel, setPan changes the balance, while the strips keep their hard left and
    // right pans. A balance of 0.5 takes the left side down to 1 - 0.5 = 0.5 and leaves the right
    // at 1.0.
    store.setPan(1, 0.5f); // the right member moves the pair's balance
    EXPECT_EQ(store.pairs().get().at(0).balance, 0.5f);
    EXPECT_EQ(store.strips().get()[0].pan, -1.0f);
    EXPECT_EQ(store.strips().get()[1].pan, 1.0f);
    EXPECT_EQ(leftTarget(*six, 0), 0.5f);
    EXPECT_EQ(rightTarget(*six, 1), 1.0f);
    // Balance is held to the range -1 to 1, so 7 ends as 1.
    store.setPan(0, 7.0f);
    EXPECT_EQ(store.pairs().get().at(0).balance, 1.0f);

    store.toggleMute(1);
    EXPECT_TRUE(store.strips().get()[0].mute && store.strips().get()[1].mute);
    store.split(1);
    EXPECT_TRUE(store.pairs().get().empty());
    // Splitting needs no stored copy of the former pans: the strips never lost them while they
    // were paired.
    EXPECT_EQ(store.strips().get()[0].pan, -1.0f);
    EXPECT_EQ(store.strips().get()[1].pan, 1.0f);
    EXPECT_EQ(mixChanges, 5) << "every edit reaches the collection";

    // Gives the reset more to undo than the mutes left on channels 0 and 1: a changed gain and a
    // request to pair channels 2 and 4.
    store.setGain(3, 0.5f);
    store.combine(2, 4);
    store.resetMix();
    const InputStrip muted{1.0f, 0.0f, true, false};
    EXPECT_THAT(store.strips().get(),
                ElementsAre(InputStrip{1.0f, -1.0f, false, false},
                            InputStrip{1.0f, 1.0f, false, false}, muted, muted, muted, muted));
    EXPECT_TRUE(store.pairs().get().empty());
    EXPECT_EQ(store.channelNames().get().size(), 6u) << "labels stay";
    // Resetting a device's mix leaves the collection's scenes alone.
    EXPECT_EQ(collection.scenes().get().size(), 1u);
    InputMatrix fresh;
    EXPECT_EQ(leftTarget(*six, 0), kr_atomic_float_load(fresh.targets(), 0));
    EXPECT_EQ(rightTarget(*six, 2), 0.0f);
    EXPECT_EQ(record("six")->at("pairs"), nlohmann::json::array()) << "saved at once";
}

// States the gain law by numbers. The left side gets gain × min(1, 1 - pan) and the right side
// gain × min(1, 1 + pan); for a pair, the balance takes the place of the pan and each member feeds
// its own side.
TEST_F(InputRoutingMixTest, GainLawByPanBalanceMuteAndSolo) {
    auto four = rig.capture("four", 4);
    attachAll(collection, {four});
    auto& store = *collection.devices().get()[0];
    store.combine(2, 3);
    // Channels 2 and 3 start muted in the default layout, so without this toggle the pair's
    // targets would stay at 0.
    store.toggleMute(2); // unmutes the pair
    store.setGain(0, 0.8f);
    store.setGain(3, 0.8f);
    // Inputs first, then the expected targets, named by side and channel. First row, with gain
    // 0.8: pan -1 gives 0.8 left and 0.0 right on channel 0, and balance -0.5 gives 0.8 on channel
    // 2's left and 0.8 × 0.5 = 0.4 on channel 3's right.
    struct Row {
        float pan, balance;
        float l0, r0, l2, r3;
    };
    for (const Row row :
         {Row{-1.0f, -0.5f, 0.8f, 0.0f, 0.8f, 0.4f}, Row{0.0f, 0.5f, 0.8f, 0.8f, 0.4f, 0.8f},
          Row{0.5f, 0.0f, 0.4f, 0.8f, 0.8f, 0.8f}}) {
        store.setPan(0, row.pan);
        store.setPan(2, row.balance);
        EXPECT_FLOAT_EQ(leftTarget(*four, 0), row.l0) << row.pan;
        EXPECT_FLOAT_EQ(rightTarget(*four, 0), row.r0) << row.pan;
        EXPECT_FLOAT_EQ(leftTarget(*four, 2), row.l2) << row.balance;
        EXPECT_EQ(rightTarget(*four, 2), 0.0f) << "the left member plays left only";
        EXPECT_EQ(leftTarget(*four, 3), 0.0f) << "the right member plays right only";
        EXPECT_FLOAT_EQ(rightTarget(*four, 3), row.r3) << row.balance;
    }
    store.toggleMute(0);
    // Targets are never negative under this law, so a sum of 0 means that both sides are silent.
    EXPECT_EQ(leftTarget(*four, 0) + rightTarget(*four, 0), 0.0f);
    EXPECT_EQ(rightTarget(*four, 1), 1.0f);
    // A solo on either member covers the pair. Channel 1 is not muted, yet it falls to 0 because
    // it is not soloed.
    store.toggleSolo(3); // solos the pair
    EXPECT_EQ(rightTarget(*four, 1), 0.0f) << "unsoloed channels fall silent";
    EXPECT_FLOAT_EQ(rightTarget(*four, 3), 0.8f);
    EXPECT_EQ(leftTarget(*four, 4), 0.0f) << "beyond the strips: 0";
}

// A solo reaches across devices: a store has to know that another one has a solo, and apply that
// without altering its own saved mutes.
TEST_F(InputRoutingMixTest, ASoloOnOneDeviceSilencesTheOthers) {
    auto a = rig.capture("a", 2);
    auto b = rig.capture("b", 4);
    attachAll(collection, {a, b});
    auto& storeA = *collection.devices().get()[0];
    auto& storeB = *collection.devices().get()[1];
    // Swaps a default on each side of the mute line: channel 1 sounded and is now muted, channel 2
    // was muted and now sounds. Restoring the defaults after the solo, instead of B's own mix,
    // would then be noticed.
    storeB.toggleMute(1);
    storeB.toggleMute(2); // B: channel 1 and 3 sound

    storeA.toggleSolo(0);
    EXPECT_TRUE(storeB.globalSolo().get());
    for (int32_t c = 0; c < 4; ++c)
        EXPECT_EQ(leftTarget(*b, c) + rightTarget(*b, c), 0.0f) << c;
    EXPECT_EQ(leftTarget(*a, 0), 1.0f);
    // Ends the solo. B returns to its own mix: channels 0 and 2 sound again, and channel 1 is back
    // to its mute.
    storeA.toggleSolo(0);
    EXPECT_FALSE(storeB.globalSolo().get());
    EXPECT_EQ(leftTarget(*b, 0), 1.0f);
    EXPECT_EQ(rightTarget(*b, 1), 0.0f) << "muted again";
    EXPECT_EQ(leftTarget(*b, 2), 1.0f);

    storeB.toggleSolo(0);
    storeB.toggleSolo(2);
    // An exclusive solo clears the solos of the other device and of the same device's other
    // channels. B's two solos are gone from its record too, so they do not return on a later load.
    storeA.exclusiveSolo(1);
    EXPECT_FALSE(storeB.anySolo());
    EXPECT_EQ(record("b")->at("strips").at(2).at("solo"), false) << "B's solos saved cleared";
    EXPECT_THAT(storeA.strips().get(), ElementsAre(testing::Field(&InputStrip::solo, false),
                                                   testing::Field(&InputStrip::solo, true)));
    EXPECT_EQ(leftTarget(*a, 0), 0.0f);
    EXPECT_EQ(rightTarget(*a, 1), 1.0f);
    EXPECT_EQ(leftTarget(*b, 0) + leftTarget(*b, 2), 0.0f);
}

TEST_F(InputRoutingMixTest, OlderDeviceScenesAreImportedOnce) {
    const nlohmann::json strips = {{{"gain", 0.5}, {"pan", 0}, {"mute", false}, {"solo", false}}};
    // Both devices carry a scene with this same id. The import goes by id, so one copy must
    // result, named after the first device attached.
    const auto verse = UUID::random();
    const nlohmann::json scene = {
        {"id", verse.uppercaseText()}, {"name", "Verse"}, {"strips", strips}};
    defaults.setJSON("inputRouting.desk",
                     {{"strips", strips}, {"scenes", {scene}}, {"name", "Desk"}});
    defaults.setJSON("inputRouting.desk2", {{"strips", strips}, {"scenes", {scene}}});
    collection.attach({}, {}, {"desk", "desk2"}, {});
    // A second attach in the opposite order, so that neither repetition nor order leads to another
    // import.
    collection.attach({}, {}, {"desk2", "desk"}, {});

    const auto& scenes = collection.scenes().get();
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(scenes[0].id, verse);
    EXPECT_EQ(scenes[0].name, "Desk · Verse");
    // The imported scene keeps its own strips and also gains a device entry built from the same
    // strips, which ties the mix to "desk".
    EXPECT_EQ(scenes[0].strips, (std::vector<InputStrip>{{0.5f, 0.0f, false, false}}));
    EXPECT_EQ(scenes[0].devices,
              (std::vector<InputSceneDevice>{{"desk", "Desk", scenes[0].strips, {}}}));
    EXPECT_EQ(InputRoutingStore(defaults).scenes().get(), scenes) << "written";

    // Deleted from the collection since: the device's copy stays where it is.
    defaults.setJSON(
        InputRoutingStore::kScenesKey,
        {{"scenes", nlohmann::json::array()}, {"importedSceneIDs", {verse.uppercaseText()}}});
    // Another store is needed because the first one still holds the scene in memory. This one
    // finds an empty scene list but the id among those already imported, so a scene the user
    // deleted does not come back.
    InputRoutingStore later(defaults);
    later.attach({}, {}, {"desk"}, {});
    EXPECT_TRUE(later.scenes().get().empty());
    EXPECT_EQ(later.devices().get()[0]->scenes().get().size(), 1u);
}

// A user may keep a hundred thousand scenes. They load on a worker; the
// devices do not wait for them and play their saved mix at once, and nothing
// the store does meanwhile writes over the scenes or loses an operation.
TEST_F(InputRoutingMixTest, ManyScenesLoadOffTheMainThreadWhileTheDevicesPlay) {
    using J = nlohmann::json;
    // Large enough to make the order of loading and editing matter, with numbered names so that
    // the last stored scene can be recognised after the load.
    J scenes = J::array();
    for (int i = 0; i < 5000; ++i)
        scenes.push_back({{"id", UUID::random().uppercaseText()},
                          {"name", "SCENE " + std::to_string(i + 1)},
                          {"strips", J::array()},
                          {"pairs", J::array()},
                          {"devices", J::array()}});
    const J stored = {{"scenes", scenes}, {"importedSceneIDs", J::array()}};
    defaults.setJSON(InputRoutingStore::kScenesKey, stored);
    const J strip = {{"gain", 0.5}, {"pan", 0}, {"mute", false}, {"solo", false}};
    const J verse = {
        {"id", UUID::random().uppercaseText()}, {"name", "Verse"}, {"strips", {strip}}};
    // A saved mix with gain 0.5 at the centre, unlike the defaults, plus an older scene. The mix
    // should play at once, while the scene's import has to wait for the list.
    defaults.setJSON("inputRouting.two",
                     {{"strips", {strip, strip}}, {"scenes", {verse}}, {"name", "Two"}});

    InstalledMainQueue main;
    std::vector<std::function<void()>> worker;
    // The constructor hands over one job and returns with an empty list and the loading flag set.
    InputRoutingStore loading(defaults, [&](auto work) { worker.push_back(std::move(work)); });
    ASSERT_EQ(worker.size(), 1u);
    EXPECT_TRUE(loading.scenesLoading().get());
    EXPECT_TRUE(loading.scenes().get().empty());

    auto two = rig.capture("two", 2);
    attachAll(loading, {two});
    // Attached a second time while the load is pending, so the scene waiting for import is met
    // twice and must still arrive once.
    attachAll(loading, {two});
    EXPECT_EQ(leftTarget(*two, 0), 0.5f) << "the saved mix plays before the scenes are in";
    EXPECT_EQ(rightTarget(*two, 1), 0.5f);
    loading.addScene();
    EXPECT_TRUE(loading.scenes().get().empty()) << "the new scene waits for the others";
    EXPECT_TRUE(defaults.holds(InputRoutingStore::kScenesKey, stored)) << "never written over";

    // The job finishes on its own thread, but that alone publishes nothing. The flag and the list
    // change when the main queue is run.
    std::thread(worker.front()).join();
    EXPECT_TRUE(loading.scenesLoading().get()) << "the scenes arrive on the main thread";
    main.queue.runDue();
    EXPECT_FALSE(loading.scenesLoading().get());
    const auto& loaded = loading.scenes().get();
    // 5000 stored scenes, then the device's imported one, then the one added while loading. The
    // waiting scene is numbered when it joins the list: 5001 are there before it, so it becomes
    // "SCENE 5002".
    ASSERT_EQ(loaded.size(), 5002u);
    EXPECT_EQ(loaded[4999].name, "SCENE 5000");
    EXPECT_EQ(loaded[5000].name, "two · Verse") << "the device's older scene, imported once";
    EXPECT_EQ(loaded[5001].name, "SCENE 5002");
    EXPECT_EQ(loading.activeSceneID().get(), loaded[5001].id);
    EXPECT_FALSE(loading.activeSceneModified());
    EXPECT_EQ(InputRoutingStore(defaults).scenes().get(), loaded) << "written once they are in";
}

// Every start attaches the devices several times, and each input that opens
// attaches them again; with many scenes each write rewrote the whole defaults
// file. A record that holds what the store holds is not written again.
TEST_F(InputRoutingMixTest, AttachingAgainWritesNoRecordThatHoldsTheSame) {
    InstalledMainQueue main;
    auto two = rig.capture("two", 2);
    // The first attach does write the device's record. It comes before the subscriptions, so that
    // write is not counted.
    attachAll(collection, {two});
    int writes = 0;
    const Subscription collectionWrites =
        defaults.subscribe(InputRoutingStore::kScenesKey, [&] { ++writes; });
    const Subscription deviceWrites = defaults.subscribe("inputRouting.two", [&] { ++writes; });
    for (int i = 0; i < 3; ++i)
        attachAll(collection, {two});
    // Changes which devices are enabled, which is held in neither of the two watched records. The
    // new store after it then attaches from what was saved and must also find nothing to change.
    collection.toggleDevice("two");
    InputRoutingStore again(defaults);
    attachAll(again, {two});
    EXPECT_EQ(writes, 0);

    // One edit for each record. That the count then reaches 2 also proves the subscriptions work,
    // so the 0 before it means no writes and not an unheard one.
    again.devices().get()[0]->setGain(0, 0.5f);
    again.addScene();
    EXPECT_EQ(writes, 2) << "changes are written";
}

TEST_F(InputRoutingMixTest, AnUncapturedDeviceKeepsItsRecordAndTogglingWaitsForAttach) {
    // The unknown key is the marker: had the store written the record from its own state, the
    // exact comparison below would be likely to show it. The pan and mute differ from the defaults
    // too.
    const nlohmann::json stored = {
        {"strips", {{{"gain", 2}, {"pan", 0.25}, {"mute", true}, {"solo", false}}}},
        {"scenes", nlohmann::json::array()},
        {"extra", "kept"}};
    defaults.setJSON("inputRouting.gone", stored);
    auto here = rig.capture("here", 2);
    // One device is captured and present, the other is enabled but absent. The absent one still
    // shows its saved gain of 2.0.
    collection.attach({here}, {here->device()}, {"gone", "here"}, {});
    EXPECT_EQ(collection.devices().get()[0]->strips().get()[0].gain, 2.0f);
    EXPECT_EQ(record("gone"), stored);

    std::vector<std::vector<std::string>> selections;
    collection.onDeviceSelection = [&](const auto& uids) { selections.push_back(uids); };
    // The first toggle takes an enabled device out and the second puts a new one in. Both report
    // the full new selection, while the published device list stays as it was.
    collection.toggleDevice("gone");
    collection.toggleDevice("new");
    EXPECT_THAT(selections, ElementsAre(ElementsAre("here"), ElementsAre("here", "new")));
    EXPECT_EQ(collection.devices().get().size(), 2u) << "until the next attach";
    EXPECT_EQ(collection.devices().get()[0]->deviceUID(), "gone");
}

TEST_F(InputRoutingMixTest, EditsAfterTheEngineDroppedTheCaptureStillSave) {
    auto two = rig.capture("two", 2);
    attachAll(collection, {two});
    auto& store = *collection.devices().get()[0];
    // Shows that the store does not keep the capture alive. Once the owner lets go, capture()
    // gives null, and edits have to manage without a matrix.
    two.reset(); // the engine rebuilt its inputs; the matrix is gone
    EXPECT_EQ(store.capture(), nullptr);
    store.setGain(0, 0.25f);
    store.exclusiveSolo(1);
    // 0.25 is exact as a float and as a double, so the value in the JSON can be compared directly.
    EXPECT_EQ(record("two")->at("strips").at(0).at("gain"), 0.25);
}

// This UID would give the device the key "inputRouting.scenes", the one that holds the
// collection's scenes. The device therefore works in memory and leaves that record to the
// collection.
TEST_F(InputRoutingMixTest, ADeviceCalledScenesLeavesTheCollectionRecordAlone) {
    auto clash = rig.capture("scenes", 2);
    attachAll(collection, {clash});
    collection.addScene();
    collection.devices().get()[0]->setGain(0, 0.5f);
    // The right member takes over the left one's gain when they are paired, which is why channel 1
    // reads 0.5 below.
    collection.devices().get()[0]->combine(0, 1);
    EXPECT_EQ(collection.devices().get()[0]->strips().get()[1].gain, 0.5f) << "kept in memory";
    EXPECT_EQ(leftTarget(*clash, 0), 0.5f);
    EXPECT_EQ(InputRoutingStore(defaults).scenes().get(), collection.scenes().get());
}

TEST_F(InputRoutingMixTest, HostileRecordsAndStrayChannelsChangeNothing) {
    const nlohmann::json strip = {{"gain", 1}, {"pan", 0}, {"mute", false}, {"solo", false}};
    // The records fail at different depths: not an object, strips that are not a list, a scene
    // that is a number, a fractional channel, a huge gain, and pairs with impossible channels. The
    // last pair's 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. Whatever the
    // record, four channels must give four strips and no pairs.
    for (const nlohmann::json& hostile :
         {nlohmann::json("strips"), nlohmann::json::array(), nlohmann::json{{"strips", 3}},
          nlohmann::json{{"strips", {strip}}, {"scenes", {1}}},
          nlohmann::json{{"strips", {strip}},
                         {"scenes", nlohmann::json::array()},
                         {"pairs", {{{"left", 0.5}, {"right", 1}, {"balance", 0}}}}},
          nlohmann::json{
              {"strips", {{{"gain", 1e300}, {"pan", 0}, {"mute", false}, {"solo", false}}}},
              {"scenes", nlohmann::json::array()}},
          nlohmann::json{{"strips", {strip, strip}},
                         {"scenes", nlohmann::json::array()},
                         {"pairs",
                          {{{"left", -1}, {"right", 1}, {"balance", 0}},
                           {{"left", 1}, {"right", 1}, {"balance", 0}},
                           {{"left", 0}, {"right", 9007199254740993}, {"balance", 0}}}}}}) {
        defaults.setJSON("inputRouting.four", hostile);
        // Lives for one pass of the loop, so the store left for the edits below no longer has a
        // capture.
        auto four = rig.capture("four", 4);
        attachAll(collection, {four});
        const auto& store = *collection.devices().get()[0];
        EXPECT_EQ(store.strips().get().size(), 4u) << hostile;
        EXPECT_TRUE(store.pairs().get().empty()) << hostile;
    }

    auto& store = *collection.devices().get()[0];
    int changes = 0;
    store.onMixChange = [&] { ++changes; };
    const auto before = record("four");
    // The values just below and just above the valid range 0 to 3, and the largest 64-bit integer,
    // for which a bounds check that adds to the channel would overflow.
    for (const int64_t channel : {int64_t{-1}, int64_t{4}, std::numeric_limits<int64_t>::max()}) {
        store.setGain(channel, 0.5f);
        store.setPan(channel, 0.5f);
        store.toggleMute(channel);
        store.toggleSolo(channel);
        store.exclusiveSolo(channel);
        store.split(channel);
        // The stray channel is tried as the left member and as the right one, since both need
        // checking before a pair is made.
        store.combine(channel, 0);
        store.combine(0, channel);
    }
    store.split(0); // unpaired
    // A refused edit must be silent as well: no notification and no change to the record.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(record("four"), before);
}

// Stored gains, pans and balances out of range or not numbers at all: the
// device plays within the gain law (no side above twice the input) and its
// record is written back with the values it plays.
TEST_F(InputRoutingMixTest, HostileStoredValuesPlayWithinTheGainLawAndAreRewrittenClean) {
    using J = nlohmann::json;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The first fields go into the record, the legal ones are what the store should publish and
    // save, and the last two are what should be heard.
    struct Row {
        J gain, pan;              // both channels' gain; channel 1's pan
        std::optional<J> balance; // channels 1 and 2 paired with this balance
        float legalGain, legalPan, legalBalance;
        float left, right; // the output for an input of 1.0
    };
    // Finite values are clamped and values that are not finite fall back to the default. So 1e30
    // gives gain 2 but infinity gives gain 1, and a pan of 7 gives 1 but minus infinity gives 0.
    // The 1e300 is finite as a double and too big for a float, so it reaches 2 only if it is
    // clamped before it is narrowed. In the row with balance -3, the balance becomes -1, leaving 2
    // × 1 = 2 on the left and 2 × 0 = 0 on the right.
    const std::vector<Row> rows = {
        {1e30, 0, std::nullopt, 2, 0, 0, 2, 2},    {-1e30, 0, std::nullopt, 0, 0, 0, 0, 0},
        {kNaN, 7, std::nullopt, 1, 1, 0, 0, 1},    {kInf, -kInf, std::nullopt, 1, 0, 0, 1, 1},
        {1e300, -7, std::nullopt, 2, -1, 0, 2, 0}, {1e30, 0, -3, 2, 0, -1, 2, 0},
        {0.5, 0, kNaN, 0.5, 0, 0, 0.5, 0.5},       {-kInf, 0, 1.5, 1, 0, 1, 0, 1},
    };
    test::TempDir sound;
    // A constant signal of 1.0 makes the output equal to the gain on each side, so the mix can be
    // read straight from the samples.
    ASSERT_TRUE(test::writeAudioFile(sound / "dc.wav", test::kFloatWAV, 48000, 1,
                                     std::vector<float>(64, 1.0f)));
    const AudioDeviceInfo device = rig.add("dc", 2, VirtualInputSignal::wav(sound / "dc.wav"));
    auto dc = rig.capture(device);
    ASSERT_TRUE(dc);
    ASSERT_EQ(dc->unit().start(), kAudioNoError);
    std::vector<float> left(256), right(256);
    // One round of audio: the device delivers 256 frames, then the capture mixes them. The buffers
    // are cleared in between so that the result does not contain the previous round.
    const auto play = [&] {
        rig.pull(device, 256);
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        dc->mix(256, left.data(), right.data());
    };
    // Past the ring's priming and the resampler's first swing: the input is 1.0 from here on.
    for (int buffer = 0; buffer < 16; ++buffer)
        play();
    for (const Row& row : rows) {
        const J strip = {{"gain", row.gain}, {"pan", row.pan}, {"mute", false}, {"solo", false}};
        // Channel 2 muted unless paired: each side then hears one channel.
        J second = strip;
        // Tests whether the row has a balance at all, not whether the balance is zero.
        second["mute"] = !row.balance;
        J record = {{"strips", {strip, second}}, {"scenes", J::array()}};
        if (row.balance) record["pairs"] = {{{"left", 0}, {"right", 1}, {"balance", *row.balance}}};
        defaults.setJSON("inputRouting.dc", record);
        // Attaching the running capture again is what makes the store read the new record and pass
        // its values to the matrix.
        attachAll(collection, {dc});

        const auto& store = *collection.devices().get()[0];
        // JSON text has no form for NaN or infinity, so dump() prints them as null. A failure
        // message showing null may stand for either.
        const std::string name = record.dump();
        ASSERT_EQ(store.strips().get().size(), 2u) << name;
        EXPECT_EQ(store.strips().get()[0], (InputStrip{row.legalGain, row.legalPan, false, false}))
            << name;
        const auto pairs = row.balance ? std::vector<InputChannelPair>{{0, 1, row.legalBalance}}
                                       : std::vector<InputChannelPair>{};
        EXPECT_EQ(store.pairs().get(), pairs) << name;
        // The local variable hides the fixture's method of the same name, hence the explicit this.
        const J rewritten = *this->record("dc");
        EXPECT_EQ(rewritten["strips"][0]["gain"].get<double>(), row.legalGain) << name;
        EXPECT_EQ(rewritten["strips"][0]["pan"].get<double>(), row.legalPan) << name;
        if (row.balance) {
            EXPECT_EQ(rewritten["pairs"][0]["balance"].get<double>(), row.legalBalance) << name;
        }

        // The last buffer is past the one-buffer glide from the row before.
        float peakL = 0, peakR = 0;
        // The limit of 2.0 is checked in all four buffers, glide included, because a jump between
        // two rows must not overshoot. The peaks are taken from the last one, where the gains have
        // settled.
        for (int buffer = 0; buffer < 4; ++buffer) {
            play();
            for (size_t i = 0; i < left.size(); ++i) {
                EXPECT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << name;
                EXPECT_LE(std::abs(left[i]), 2.0f) << name;
                EXPECT_LE(std::abs(right[i]), 2.0f) << name;
                if (buffer == 3) {
                    peakL = std::max(peakL, std::abs(left[i]));
                    peakR = std::max(peakR, std::abs(right[i]));
                }
            }
        }
        EXPECT_FLOAT_EQ(peakL, row.left) << name;
        EXPECT_FLOAT_EQ(peakR, row.right) << name;
    }
}

// A collection scene holding such values recalls them legal, and the
// collection record is written back clean.
TEST_F(InputRoutingMixTest, HostileSceneValuesAreRecalledLegalAndRewrittenClean) {
    using J = nlohmann::json;
    // Clamped, this becomes gain 2 and pan -1, and the balance of -3 below becomes -1.
    const J strip = {{"gain", 1e30}, {"pan", -7}, {"mute", false}, {"solo", false}};
    const J share = {{"uid", "two"},
                     {"name", "Two"},
                     {"strips", {strip, strip}},
                     {"pairs", {{{"left", 0}, {"right", 1}, {"balance", -3}}}}};
    const std::string id = "5D0E1C2A-4B8F-4E61-9A7D-0C3B2F1E4D5A";
    defaults.setJSON(InputRoutingStore::kScenesKey, {{"scenes",
                                                      {{{"id", id},
                                                        {"name", "LOUD"},
                                                        {"strips", J::array()},
                                                        {"pairs", J::array()},
                                                        {"devices", {share}}}}}});
    // The fixture's own store was built before this record was seeded, so a new one is made to
    // load it.
    InputRoutingStore loaded(defaults);
    auto two = rig.capture("two", 2);
    attachAll(loaded, {two});
    loaded.recall(loaded.scenes().get().at(0).id);

    const auto& store = *loaded.devices().get().at(0);
    EXPECT_EQ(store.strips().get(), (std::vector<InputStrip>(2, {2.0f, -1.0f, false, false})));
    EXPECT_EQ(store.pairs().get(), (std::vector<InputChannelPair>{{0, 1, -1.0f}}));
    EXPECT_EQ(leftTarget(*two, 0), 2.0f);
    // The right channel's strip has a gain of 2.0, but a balance of -1 leaves it 2 × (1 - 1) = 0.
    // The left one keeps the full 2.0.
    EXPECT_EQ(rightTarget(*two, 1), 0.0f);
    const J scene = defaults.get<J>(InputRoutingStore::kScenesKey)->at("scenes").at(0);
    EXPECT_EQ(scene["devices"][0]["strips"][0]["gain"], 2.0);
    EXPECT_EQ(scene["devices"][0]["strips"][1]["pan"], -1.0);
    EXPECT_EQ(scene["devices"][0]["pairs"][0]["balance"], -1.0);
}

// Edits follow the same rule as stored values: what is not finite becomes the default and is not
// clamped to the nearest limit.
TEST_F(InputRoutingMixTest, EditsHoldNaNAndInfinitiesToTheDefaults) {
    auto two = rig.capture("two", 2);
    attachAll(collection, {two});
    auto& store = *collection.devices().get()[0];
    store.setGain(0, std::numeric_limits<float>::quiet_NaN());
    // Channel 0 starts at pan -1, so a result of 0 shows that the edit was applied with the
    // default value, neither ignored nor clamped to 1.
    store.setPan(0, std::numeric_limits<float>::infinity());
    EXPECT_EQ(store.strips().get()[0], (InputStrip{1.0f, 0.0f, false, false}));
    EXPECT_EQ(leftTarget(*two, 0), 1.0f);
    EXPECT_EQ(rightTarget(*two, 0), 1.0f);
    store.combine(0, 1);
    store.setPan(1, -std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(store.pairs().get().at(0).balance, 0.0f);
}

TEST_F(InputRoutingMixTest, ScenesAreNumberedAndTrackTheLiveMix) {
    auto two = rig.capture("two", 2);
    attachAll(collection, {two});
    auto& store = *collection.devices().get()[0];
    // Both helpers look the scene up at the moment of the call, so the same index can mean another
    // scene after a deletion. They return copies, so an id stays valid while its scene is being
    // deleted.
    const auto name = [&](size_t i) { return collection.scenes().get().at(i).name; };
    const auto id = [&](size_t i) { return collection.scenes().get().at(i).id; };

    collection.addScene();
    EXPECT_EQ(name(0), "SCENE 1");
    EXPECT_EQ(collection.activeSceneID().get(), id(0));
    EXPECT_FALSE(collection.activeSceneModified());
    store.setGain(1, 0.5f);
    EXPECT_TRUE(collection.activeSceneModified());
    // Stores the live mix in the scene, which makes the two equal again and clears the modified
    // state.
    collection.overwrite(id(0));
    EXPECT_FALSE(collection.activeSceneModified());
    EXPECT_EQ(collection.scenes().get()[0].devices->at(0).strips[1].gain, 0.5f);

    // The number is the count of scenes plus one. After three scenes and the deletion of the
    // second, two remain, so the next is "SCENE 3" again, beside the existing one.
    collection.addScene();
    collection.addScene();
    collection.deleteScene(id(1));
    collection.addScene();
    EXPECT_EQ(name(1), "SCENE 3");
    EXPECT_EQ(name(2), "SCENE 3") << "names may repeat";
    // The scene added last is active and sits at index 2; after this deletion it is at index 1.
    // Deleting it in turn leaves no active scene, and no other is chosen.
    collection.deleteScene(id(0));
    EXPECT_EQ(collection.activeSceneID().get(), id(1)) << "another scene's deletion keeps it";
    collection.deleteScene(id(1));
    EXPECT_EQ(collection.activeSceneID().get(), std::nullopt);
    EXPECT_FALSE(collection.activeSceneModified());
    EXPECT_EQ(InputRoutingStore(defaults).scenes().get(), collection.scenes().get());
}

TEST_F(InputRoutingMixTest, RecallingACollectionSceneRewritesEachDeviceAndAttachesThem) {
    const auto legacy = UUID::random();
    // Gives device b a scene list and an active scene of its own, to show that a recall in the
    // collection replaces the mix in the record but keeps these.
    defaults.setJSON(
        "inputRouting.b",
        {{"strips", nlohmann::json::array()},
         {"scenes",
          {{{"id", legacy.uppercaseText()}, {"name", "Old"}, {"strips", nlohmann::json::array()}}}},
         {"activeSceneID", legacy.uppercaseText()}});
    auto a = rig.capture("a", 2);
    auto b = rig.capture("b", 4);
    auto c = rig.capture("c", 2);
    attachAll(collection, {a, b});
    collection.devices().get()[0]->setGain(0, 0.25f);
    collection.devices().get()[1]->combine(2, 3);
    collection.addScene();
    // A copy, so the comparisons below do not depend on what the store later does to its list.
    const InputScene scene = collection.scenes().get().back();

    // Puts c in front, so index 1 is now a and index 2 is b. Both are then moved away from the
    // scene, giving the recall something to restore.
    attachAll(collection, {c, a, b});
    collection.devices().get()[1]->setGain(0, 2.0f);
    collection.devices().get()[2]->split(2);
    std::vector<std::vector<std::string>> selections;
    collection.onDeviceSelection = [&](const auto& uids) { selections.push_back(uids); };
    collection.recall(scene.id);

    EXPECT_THAT(selections, ElementsAre(ElementsAre("a", "b")));
    EXPECT_THAT(collection.enabledUIDs().get(), ElementsAre("a", "b"));
    // Unlike a toggle, a recall updates the published device list at once, without waiting for the
    // next attach.
    ASSERT_EQ(collection.devices().get().size(), 2u) << "c is no longer enabled";
    EXPECT_EQ(collection.devices().get()[0]->strips().get()[0].gain, 0.25f);
    EXPECT_EQ(leftTarget(*a, 0), 0.25f) << "the captured device plays the recalled mix";
    EXPECT_EQ(collection.devices().get()[1]->pairs().get(), scene.devices->at(1).pairs);
    EXPECT_FALSE(collection.activeSceneModified());
    EXPECT_EQ(collection.activeSceneID().get(), scene.id);
    const auto recordB = record("b");
    EXPECT_EQ(recordB->at("name"), "b");
    EXPECT_EQ(recordB->at("activeSceneID"), legacy.uppercaseText()) << "its own scenes stay";
    EXPECT_EQ(recordB->at("scenes").size(), 1u);
    EXPECT_EQ(InputRoutingStore(defaults).activeSceneID().get(), scene.id);
}

TEST_F(InputRoutingMixTest, RecallingASceneOfNoDevicesDisablesThemAll) {
    collection.attach({}, {}, {}, {});
    // Made while no device is enabled, so its device list exists but is empty. That differs from
    // an older scene without a list, whose recall leaves the devices alone.
    collection.addScene();
    const auto empty = collection.scenes().get()[0].id;
    auto two = rig.capture("two", 2);
    attachAll(collection, {two});
    const auto before = record("two");
    std::vector<std::vector<std::string>> selections;
    collection.onDeviceSelection = [&](const auto& uids) { selections.push_back(uids); };
    collection.recall(empty);
    EXPECT_THAT(selections, ElementsAre(testing::IsEmpty()));
    EXPECT_TRUE(collection.devices().get().empty());
    // The device is switched off but its saved mix is left as it was.
    EXPECT_EQ(record("two"), before);
}

TEST_F(InputRoutingMixTest, ASceneIsModifiedByChannelCountNameOrderAndAge) {
    auto a = rig.capture("a", 2);
    auto b = rig.capture("b", 2);
    attachAll(collection, {a, b});
    collection.devices().get()[0]->combine(0, 1);
    collection.addScene();
    const auto scene = collection.activeSceneID().get().value();

    // The same devices and mixes in another order count as a change, since the order belongs to
    // the scene. The last attach of the three brings everything back, and the scene is unmodified
    // again.
    collection.attach({a, b}, {a->device(), b->device()}, {"b", "a"}, {});
    EXPECT_TRUE(collection.activeSceneModified()) << "another order";
    auto renamed = a->device();
    renamed.name = "Desk";
    collection.attach({a, b}, {renamed, b->device()}, {"a", "b"}, {});
    EXPECT_TRUE(collection.activeSceneModified()) << "another name";
    collection.attach({a, b}, {a->device(), b->device()}, {"a", "b"}, {});
    EXPECT_FALSE(collection.activeSceneModified());

    auto mono = rig.capture("a", 1); // the device now has one channel
    // The scene holds two paired strips for a device that now has one channel. Recall keeps what
    // fits, one strip, and drops the pair, so the live mix cannot match the scene and it stays
    // modified.
    collection.attach({mono, b}, {mono->device(), b->device()}, {"a", "b"}, {});
    collection.recall(scene);
    const auto& store = *collection.devices().get()[0];
    EXPECT_EQ(store.strips().get().size(), 1u);
    EXPECT_TRUE(store.pairs().get().empty());
    EXPECT_TRUE(collection.activeSceneModified());

    // An older scene kept in the collection: recall only makes it active.
    const auto legacy = UUID::random();
    // This scene has strips of its own but no device list, so it does not say which device they
    // belong to.
    defaults.setJSON(
        InputRoutingStore::kScenesKey,
        {{"scenes",
          {{{"id", legacy.uppercaseText()},
            {"name", "Old"},
            {"strips", {{{"gain", 0}, {"pan", 0}, {"mute", true}, {"solo", false}}}}}}}});
    InputRoutingStore older(defaults);
    older.attach({b}, {b->device()}, {"b"}, {});
    int selections = 0;
    older.onDeviceSelection = [&](const auto&) { ++selections; };
    older.recall(legacy);
    EXPECT_EQ(older.activeSceneID().get(), legacy);
    EXPECT_TRUE(older.activeSceneModified());
    EXPECT_EQ(selections, 0);
    // The scene's strip has gain 0, so the 1.0 here shows that the mix was not applied.
    EXPECT_EQ(older.devices().get()[0]->strips().get()[0].gain, 1.0f);
}

// A device store has scenes of its own, separate from the collection's. They are saved in the
// device's record and hold no device list.
TEST_F(InputRoutingMixTest, DeviceStoreScenesHoldItsOwnMix) {
    auto four = rig.capture("four", 4);
    attachAll(collection, {four});
    auto& store = *collection.devices().get()[0];
    store.combine(0, 1);
    store.addScene();
    const auto id = store.scenes().get()[0].id;
    store.setGain(0, 0.5f);
    EXPECT_TRUE(store.activeSceneModified());
    store.overwrite(id);
    EXPECT_FALSE(store.activeSceneModified());
    EXPECT_FALSE(record("four")->at("scenes").at(0).contains("devices"));

    // Clears the pair and the gain first, so what is seen after the recall has come from the
    // scene.
    store.resetMix();
    store.recall(id);
    EXPECT_EQ(store.strips().get()[1].gain, 0.5f);
    EXPECT_EQ(store.pairs().get().size(), 1u);
    EXPECT_EQ(leftTarget(*four, 0), 0.5f);

    // Two scenes sharing an id: the first one is acted on, delete takes both.
    auto twins = record("four").value();
    // The copy keeps the same id but has another name and a gain of 2, so each check can tell
    // which of the two was used.
    auto twin = twins["scenes"][0];
    twin["name"] = "TWIN";
    twin["strips"] = {{{"gain", 2}, {"pan", 0}, {"mute", false}, {"solo", false}}};
    twins["scenes"].push_back(twin);
    defaults.setJSON("inputRouting.four", twins);
    attachAll(collection, {four});
    auto& again = *collection.devices().get()[0];
    again.rename(id, "first");
    again.recall(id);
    EXPECT_EQ(again.scenes().get()[0].name, "FIRST");
    EXPECT_EQ(again.scenes().get()[1].name, "TWIN");
    // 0.5 is the first scene's gain; the twin would have given 2.0.
    EXPECT_EQ(again.strips().get()[0].gain, 0.5f);
    again.deleteScene(id);
    EXPECT_TRUE(again.scenes().get().empty());
    EXPECT_EQ(again.activeSceneID().get(), std::nullopt);
}

TEST_F(InputRoutingMixTest, UnknownScenesChangeNothingButDeleteStillWrites) {
    auto two = rig.capture("two", 2);
    attachAll(collection, {two});
    collection.addScene();
    // A value the store would not write itself, used as a marker: while it is still there, nothing
    // has been saved.
    defaults.setJSON(InputRoutingStore::kScenesKey, "replaced");
    const auto stranger = UUID::random();
    collection.rename(stranger, "x");
    collection.overwrite(stranger);
    collection.recall(stranger);
    EXPECT_EQ(defaults.get<nlohmann::json>(InputRoutingStore::kScenesKey), "replaced");
    // Deleting saves the list even when the id matches nothing. The store's single scene, still in
    // memory, then replaces the marker.
    collection.deleteScene(stranger);
    EXPECT_EQ(InputRoutingStore(defaults).scenes().get().size(), 1u);

    // An unreadable device record counts as absent when a scene is recalled.
    defaults.setJSON("inputRouting.two", {{"strips", "no"}});
    collection.recall(collection.scenes().get()[0].id);
    // Recall normally carries the device's own scenes over from its old record. With nothing
    // readable to carry, it writes an empty list along with the two recalled strips.
    EXPECT_EQ(record("two")->at("scenes"), nlohmann::json::array());
    EXPECT_EQ(collection.devices().get()[0]->strips().get().size(), 2u);
}

} // namespace
} // namespace kr
