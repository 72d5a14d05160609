/*
 * Drives the step that turns stored input bindings into live matchers: keyboard and joystick
 * bindings go to the chord map, MIDI bindings to the controller's action table. Each test fills a
 * store, applies it, then presses keys or sends messages and compares the log that the registered
 * actions write. Printed complaints are captured and compared as text. Later tests install the
 * store's change callback, which rebuilds both matchers, and load from a file, where old spellings
 * are updated and newer defaults are merged in before anything is applied.
 */
#include "MIDI/ApplyBindings.h"

#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/FactoryBindings.h"
#include "Input/InputChordMap.h"
#include "MIDI/MIDIController.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "support/PrintedBy.h"
#include "support/ScopedDefaults.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::printedBy;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// The id is left at its default; tests that need it read it back from the binding, as for the
// expected messages or for a removal.
InputBinding keys(std::vector<std::string> chord, std::string action,
                  std::string context = "global") {
    return {.source = BindingSource::keyboard,
            .actionId = std::move(action),
            .context = std::move(context),
            .chord = std::move(chord)};
}

// A missing channel stands for any channel, and the controller's key then carries 255 in its
// place: note 60 without a channel becomes note:60:255.
InputBinding midi(std::string kind, std::optional<int64_t> number, std::optional<int64_t> channel,
                  std::string action) {
    return {.source = BindingSource::midi,
            .actionId = std::move(action),
            .context = "global",
            .midiKind = std::move(kind),
            .midiNumber = number,
            .midiChannel = channel};
}

// A registry of logging actions, a store in a temporary folder, a chord map and
// a MIDI controller on a transport without an engine.
struct ApplyRig {
    // Members are built in this order, and later ones use earlier ones: the store needs the
    // folder's path, actions refers to transport and slots, and the controller refers to actions
    // and looper.
    test::TempDir dir;
    std::vector<std::string> log;
    TransportState transport{48000, 48000};
    TapeSlots slots;
    Actions actions{transport, slots, TapeSlots::kSlotCapacity};
    LooperState looper;
    std::shared_ptr<MIDIController> controller = std::make_shared<MIDIController>(actions, looper);
    std::shared_ptr<ActionRegistry> registry = std::make_shared<ActionRegistry>();
    std::shared_ptr<BindingStore> store = std::make_shared<BindingStore>(dir.path());
    std::shared_ptr<InputChordMap> chordMap = std::make_shared<InputChordMap>();

    ApplyRig() {
        for (auto id : {"play_stop", "rewind", "chew"})
            addAction(id, false, false);
        addAction("pan_step_right", true, false);
        addAction("punch_record", false, true);
    }
    // The logging functions capture this rig's address, so a rig must stay where it was built.
    // Without withRelease the release function is left empty, and that emptiness carries through
    // to the chord map and the MIDI table, where the tests check it.
    void addAction(std::string id, bool repeatable, bool withRelease) {
        registry->registerAction({.id = id,
                                  .name = id,
                                  .category = ActionCategory::transport,
                                  .repeatable = repeatable,
                                  .press = [this, id] { log.push_back("press:" + id); },
                                  .release = withRelease ? std::function<void()>([this, id] {
                                      log.push_back("release:" + id);
                                  })
                                                         : std::function<void()>()});
    }
    // Returns what was printed while applying. A null controller is allowed.
    std::string apply(MIDIController* midi) {
        return printedBy([&] { applyBindings(*store, *chordMap, *registry, midi); });
    }
};

TEST(ApplyBindings, FillsTheChordMapAndTheMIDITableReportingBadBindings) {
    ApplyRig rig;
    // This binding is not in the store, so applying must drop it and also clear its held state,
    // which is checked further down.
    rig.controller->bindAction("cc:1:0", {.actionId = "stale", .release = [] {}});
    rig.controller->handleMessage("cc", 1, 0, 127, std::nullopt); // held, its release pending
    // Kept as a separate copy so that the expected messages can name entries by index. Entries 1,
    // 2, 4 and 10 are each wrong in one way and give one line each, in list order; the OSC entry
    // at the end is passed over without a message.
    const std::vector<InputBinding> list = {
        keys({"shift", "cmd", "r"}, "rewind", "main"),
        keys({"x"}, "no_such_action"),
        {.source = BindingSource::keyboard, .actionId = "chew", .context = "global"},
        {.source = BindingSource::joystick, .actionId = "chew", .context = "main", .pad = "pad3"},
        {.source = BindingSource::joystick, .actionId = "chew", .context = "global"},
        {.source = BindingSource::joystick,
         .actionId = "pan_step_right",
         .context = "global",
         .pad = "pad1"},
        midi("pitchBend", 64, 2, "chew"),
        midi("note", 60, std::nullopt, "punch_record"),
        midi("cc", 7, 0, "play_stop"),
        midi("cc", 7, 0, "rewind"),
        {.source = BindingSource::midi, .actionId = "chew", .context = "global"},
        {.source = BindingSource::osc, .actionId = "chew", .context = "global", .oscPath = "/chew"},
    };
    rig.store->bindings = list;

    EXPECT_EQ(rig.apply(rig.controller.get()),
              "BindingStore: unknown action id no_such_action in binding " +
                  list[1].id.uppercaseText() + "\n" +
                  "BindingStore: keyboard binding missing chord (" + list[2].id.uppercaseText() +
                  ")\n" + "BindingStore: joystick binding missing pad (" +
                  list[4].id.uppercaseText() + ")\n" + "BindingStore: midi binding missing kind (" +
                  list[10].id.uppercaseText() + ")\n");

    const auto& chords = rig.chordMap->bindings();
    // Entries 0, 3 and 5 remain. The keys of a chord are put in a fixed order, so shift, cmd, r
    // comes back as cmd, shift, r, and a joystick pad becomes a chord of one key.
    ASSERT_EQ(chords.size(), 3u);
    EXPECT_THAT(chords[0].keys, ElementsAre("cmd", "shift", "r"));
    EXPECT_EQ(chords[0].context, "main");
    EXPECT_THAT(chords[1].keys, ElementsAre("pad3"));
    EXPECT_EQ(chords[1].context, "main");
    // Both properties come from the registered action, not from the binding.
    EXPECT_TRUE(chords[2].repeatable);
    EXPECT_FALSE(chords[2].onRelease);
    EXPECT_TRUE(rig.controller->pressedActionKeys().empty());

    std::vector<std::string> keysAndIds;
    for (const auto& [key, entry] : rig.controller->actionBindings())
        keysAndIds.push_back(key + " " + entry.actionId);
    // Keys read kind:number:channel. Pitch bend has no number of its own, so the stored 64 turns
    // into 0. Two entries share cc:7:0 and the later one wins, which leaves rewind and not
    // play_stop.
    EXPECT_THAT(keysAndIds, UnorderedElementsAre("pitchBend:0:2 chew", "note:60:255 punch_record",
                                                 "cc:7:0 rewind"));
    // Called directly, to show that the table holds the registry's own functions; both calls
    // appear first in the log below.
    rig.controller->actionBindings().at("note:60:255").release();
    rig.controller->actionBindings().at("cc:7:0").press();
    EXPECT_FALSE(rig.controller->actionBindings().at("cc:7:0").release);

    // A pad in "main" never fires from a game pad, which always says "global".
    EXPECT_FALSE(rig.chordMap->keyDown("pad3", "global"));
    EXPECT_TRUE(rig.chordMap->keyDown("pad1", "global"));
    EXPECT_THAT(rig.log,
                ElementsAre("release:punch_record", "press:rewind", "press:pan_step_right"));
}

// The MIDI entry has no kind and would be reported if there were a controller. Without one, MIDI
// bindings are not even looked at, so nothing is printed, while the keyboard binding still
// arrives.
TEST(ApplyBindings, WithoutAMIDIControllerMIDIBindingsGiveNothing) {
    ApplyRig rig;
    rig.store->bindings = {{.source = BindingSource::midi, .actionId = "chew", .context = "global"},
                           keys({"space"}, "play_stop")};
    EXPECT_EQ(rig.apply(nullptr), "");
    EXPECT_EQ(rig.chordMap->bindings().size(), 1u);
}

TEST(ApplyBindings, AStoreChangeRebuildsTheMatchersReleasingHeldChords) {
    ApplyRig rig;
    const auto punch = keys({"p"}, "punch_record");
    rig.store->bindings = {punch, midi("note", 1, 0, "chew")};
    rig.apply(rig.controller.get());
    // Installed after the first apply, so the assignment to the store above does not go through
    // it.
    rig.store->onChange = makeRebindOnChange(rig.chordMap, rig.store, rig.registry, rig.controller);

    // The binding's context is global, yet it answers in main as well. The key stays down through
    // the removal that follows.
    rig.chordMap->keyDown("p", "main");
    // Bound straight into the controller and held there. The rebuild reads the store alone, so it
    // clears this one and leaves just note:1:0.
    rig.controller->bindAction("note:2:0", {.actionId = "held", .release = [] {}});
    rig.controller->handleMessage("note", 2, 0, 100, std::nullopt);
    rig.store->remove(punch.id);
    EXPECT_THAT(rig.log, ElementsAre("press:punch_record", "release:punch_record"));
    EXPECT_TRUE(rig.chordMap->bindings().empty());
    EXPECT_TRUE(rig.controller->pressedActionKeys().empty());
    EXPECT_EQ(rig.controller->actionBindings().size(), 1u);

    rig.store->add(keys({"p"}, "rewind"));
    // The release was already given when the chord was removed, so letting go of the key now must
    // not log a second one, nor anything for the new rewind binding.
    rig.chordMap->keyUp("p");
    rig.chordMap->keyDown("p", "main");
    EXPECT_THAT(rig.log, ElementsAre("press:punch_record", "release:punch_record", "press:rewind"));

    // Without the MIDI controller the chords are still rebuilt; without the
    // chord map, nothing happens.
    rig.controller.reset();
    rig.store->add(keys({"q"}, "chew"));
    EXPECT_EQ(rig.chordMap->bindings().size(), 2u);
    // The store still holds the callback at this point. The map expires all the same, so the
    // callback does not keep it alive.
    std::weak_ptr<InputChordMap> gone = rig.chordMap;
    rig.chordMap.reset();
    EXPECT_TRUE(gone.expired());
    rig.store->add(keys({"r"}, "chew"));
    EXPECT_EQ(rig.store->bindings.get().size(), 4u);
}

// Every action the factory bindings and the late defaults name.
void registerFactoryActions(ApplyRig& rig) {
    for (const auto& binding : defaultKeyboardBindings())
        rig.addAction(binding.actionId, false, false);
    for (const auto& binding : defaultJoystickBindings())
        rig.addAction(binding.actionId, false, false);
}

std::string loadAndApply(ApplyRig& rig) {
    return printedBy(
        [&] { loadAndApplyBindings(rig.store, rig.chordMap, rig.registry, rig.controller); });
}

// The stored value is dereferenced without a check, so call this after a load has written the key.
std::vector<std::string> adoptedLateDefaults(test::ScopedDefaults& defaults) {
    return *defaults.defaults().get<std::vector<std::string>>(
        std::string(BindingStore::kAdoptedLateDefaultsKey));
}

TEST(LoadAndApplyBindings, BringsAnOlderFileUpToDateThenAppliesIt) {
    test::ScopedDefaults defaults;
    ApplyRig rig;
    registerFactoryActions(rig);
    // Six bindings go in and eight come out. Respelling shift+! as shift+1 would double the second
    // entry, so the first is dropped; shift+@ becomes shift+2. That leaves five, and three late
    // defaults are added behind them.
    const std::vector<InputBinding> file = {
        keys({"shift", "!"}, "ref_source_side_a", "main"),
        keys({"shift", "1"}, "ref_source_side_a", "main"),
        keys({"shift", "@"}, "ref_source_side_b", "main"),
        keys({"l"}, "play_stop", "main"),
        midi("note", 60, std::nullopt, "play_stop"),
        {.source = BindingSource::osc,
         .actionId = "play_stop",
         .context = "global",
         .oscPath = "/x"},
    };
    test::writeFile(rig.store->fileURL(), *BindingStore::encode(file));

    EXPECT_EQ(loadAndApply(rig), "BindingStore: loaded 8 user bindings\n");
    // Read back from disk, to show that the updated list was written to the file and not just held
    // in memory.
    const auto saved = *BindingStore::decode(test::readFile(rig.store->fileURL()));
    EXPECT_EQ(saved, rig.store->bindings.get());
    ASSERT_EQ(saved.size(), 8u);
    auto respelled = file[2];
    respelled.chord = {"shift", "2"};
    EXPECT_EQ(std::vector(saved.begin(), saved.begin() + 5),
              (std::vector{file[1], respelled, file[3], file[4], file[5]}));
    std::vector<std::string> added;
    for (size_t i = 5; i < saved.size(); ++i)
        added.push_back(saved[i].context + " " + saved[i].actionId + " " + saved[i].label());
    EXPECT_THAT(added, ElementsAre("global input_routing_toggle cmd+shift+r",
                                   "main transport_strip_toggle b", "main session_save_new cmd+n"));
    // Five keys are recorded although three bindings were added: a default counts as adopted even
    // when it brings nothing in. The key l in main was already taken by play_stop.
    EXPECT_THAT(adoptedLateDefaults(defaults),
                UnorderedElementsAre("2026-09-25.library-l", "2026-09-25.strip-b",
                                     "2026-09-25.routing-cmd-shift-r", "2026-09-25.routing-global",
                                     "2026-09-25.session-new-cmd-n"));

    // Eight bindings less the MIDI and the OSC one.
    EXPECT_EQ(rig.chordMap->bindings().size(), 6u);
    EXPECT_TRUE(rig.controller->actionBindings().contains("note:60:255"));
    EXPECT_TRUE(rig.chordMap->keyDown("b", "main"));
    rig.store->add(keys({"x"}, "rewind", "main"));
    EXPECT_TRUE(rig.chordMap->keyDown("x", "main")) << "a store change rebuilds the matchers";
    EXPECT_THAT(rig.log, ElementsAre("press:transport_strip_toggle", "press:rewind"));
}

TEST(LoadAndApplyBindings, SeedsTheFactoryBindingsWhenThereIsNoUsableFile) {
    for (const char* contents : {"", "[{\"source\": \"hid\"}]"}) {
        test::ScopedDefaults defaults;
        ApplyRig rig;
        registerFactoryActions(rig);
        if (*contents) test::writeFile(rig.store->fileURL(), contents);
        // Just the ending is compared, which leaves room for a message about the file before it.
        EXPECT_THAT(loadAndApply(rig), testing::EndsWith("BindingStore: seeded 143 defaults\n"));
        // As many chords as seeded defaults, so each of them is a keyboard or joystick binding
        // with a known action.
        EXPECT_EQ(rig.chordMap->bindings().size(), 143u) << "every factory action is known";
        EXPECT_THAT(adoptedLateDefaults(defaults),
                    ElementsAre("2026-09-25.library-l", "2026-09-25.strip-b",
                                "2026-09-25.routing-cmd-shift-r", "2026-09-25.routing-global",
                                "2026-09-25.session-new-cmd-n"));
        EXPECT_TRUE(rig.chordMap->keyDown("pad9", "global"));
        EXPECT_THAT(rig.log, ElementsAre("press:speed_half"));
    }
}

} // namespace
} // namespace kr
