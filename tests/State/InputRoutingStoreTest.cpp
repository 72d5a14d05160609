#include "State/InputRoutingStore.h"

#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using testing::ElementsAre;

AudioDeviceInfo inputDevice(const std::string& uid, const std::string& name) {
    AudioDeviceInfo device;
    device.uid = uid;
    device.name = name;
    device.hasInput = true;
    return device;
}

class InputRoutingStoreTest : public testing::Test {
protected:
    test::TempDir folder;
    UserDefaults defaults{folder / "defaults.json"};
};

TEST_F(InputRoutingStoreTest, AStoredDeviceComesBackDisconnectedInAnotherStore) {
    {
        InputRoutingStore first(defaults);
        first.attach({}, {inputDevice("desk", "Desk")}, {"desk"}, {});
        auto& desk = *first.devices().get().at(0);
        EXPECT_EQ(desk.status().get(), "Connecting input…");
        EXPECT_EQ(desk.deviceName().get(), "Desk");
        // Give it a saved mix of two channels, as a captured device would have.
        desk.attachDevice("desk", "Desk", std::vector<std::string>{"L", "R"}, nullptr);
        desk.setGain(1, 0.5f);
    }
    InputRoutingStore second(defaults);
    second.attach({}, {}, {"desk", "desk", "gone"}, {{"gone", "Input failed"}});
    ASSERT_EQ(second.devices().get().size(), 2u); // the repeat dropped
    const auto& desk = *second.devices().get()[0];
    EXPECT_EQ(desk.status().get(), InputRoutingStore::kDisconnected);
    EXPECT_EQ(desk.deviceName().get(), "Desk"); // the saved name
    EXPECT_THAT(desk.channelNames().get(), ElementsAre("IN 1", "IN 2"));
    EXPECT_EQ(desk.strips().get()[1].gain, 0.5f);
    EXPECT_EQ(second.devices().get()[1]->status().get(), "Input failed");
    EXPECT_THAT(second.enabledUIDs().get(), ElementsAre("desk", "gone"));
}

TEST_F(InputRoutingStoreTest, FreshStripsAndPairedEdits) {
    InputRoutingStore store(defaults);
    store.attachDevice("six", "Six", std::vector<std::string>(6, "ch"), nullptr);
    const auto& strips = store.strips().get();
    ASSERT_EQ(strips.size(), 6u);
    EXPECT_EQ(strips[0].pan, -1.0f);
    EXPECT_EQ(strips[1].pan, 1.0f);
    EXPECT_TRUE(strips[2].mute && strips[5].mute && !strips[1].mute);

    store.combine(0, 1);
    for (auto [a, b] : {std::pair{0, 2}, {2, 2}, {3, 6}, {-1, 3}}) // paired, same, out of range
        store.combine(a, b);
    EXPECT_THAT(store.pairs().get(), ElementsAre(InputChannelPair{0, 1, 0.0f}));

    store.setGain(1, 3.0f);
    EXPECT_EQ(store.strips().get()[0].gain, 2.0f);
    EXPECT_EQ(store.strips().get()[1].gain, 2.0f);
    store.setGain(0, -1.0f);
    EXPECT_EQ(store.strips().get()[1].gain, 0.0f);
    store.setGain(6, 1.0f); // no such channel
    EXPECT_EQ(store.strips().get().size(), 6u);
}

TEST_F(InputRoutingStoreTest, ScenesAreNumberedRenamedAndKept) {
    InputRoutingStore store(defaults);
    store.attach({}, {inputDevice("desk", "Desk")}, {"desk"}, {});
    store.addScene();
    store.addScene();
    const auto first = store.scenes().get()[0].id;
    store.rename(first, "  studio \n");
    store.rename(first, "   "); // nothing left: unchanged
    store.rename(UUID::random(), "other");

    InputRoutingStore reloaded(defaults);
    const auto& scenes = reloaded.scenes().get();
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[0].name, "STUDIO");
    EXPECT_EQ(scenes[1].name, "SCENE 2");
    EXPECT_EQ(reloaded.activeSceneID().get(), scenes[1].id);
    ASSERT_TRUE(scenes[0].devices);
    EXPECT_EQ(scenes[0].devices->at(0).name, "Desk");
    EXPECT_TRUE(scenes[0].strips.empty());
}

TEST_F(InputRoutingStoreTest, UndecodableRecordsCountAsNone) {
    defaults.setJSON(InputRoutingStore::kScenesKey,
                     {{"scenes", {{{"id", "not a uuid"}, {"name", "X"}, {"strips", {}}}}}});
    defaults.setJSON("inputRouting.desk", {{"strips", {{{"gain", 1}}}}});
    InputRoutingStore store(defaults);
    EXPECT_TRUE(store.scenes().get().empty());
    store.attach({}, {}, {"desk"}, {});
    EXPECT_TRUE(store.devices().get()[0]->strips().get().empty());
}

} // namespace
} // namespace kr
