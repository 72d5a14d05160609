/*
 * Checks the table of actions that populateActionRegistry builds, by firing its rows by id and
 * looking at what they change. The fixture wires a registry to a looper rig, a Kerfin rig and a
 * list of opened windows, so an effect shows up as transport state, sampler state, a queued engine
 * command, a stored default or an opened id. Exports and app actions are deferred: firing them
 * just puts work on the main queue, and the tests must run that queue before the fake panels or
 * window control see a call.
 */
#include "Input/ActionTable.h"

#include "Input/ActionRegistry.h"
#include "Library/SessionSnapshots.h"
#include "Platform/Input/WindowControl.h"
#include "State/FilePanels.h"
#include "support/KerfinRig.h"
#include "support/LooperRig.h"
#include "support/ScopedDefaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace kr {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Records what the window actions asked for.
class RecordingWindowControl final : public WindowControl {
public:
    // Stands in for an open window. The tests flip it to see the close, minimize, zoom and
    // full-screen rows held back or let through.
    bool active = false;
    std::vector<std::string> calls;

    bool hasActiveWindow() const override { return active; }
    void closeActiveWindow() override { calls.push_back("close"); }
    void minimizeActiveWindow() override { calls.push_back("minimize"); }
    void zoomActiveWindow() override { calls.push_back("zoom"); }
    void toggleFullScreenActiveWindow() override { calls.push_back("fullscreen"); }
    void quit() override { calls.push_back("quit"); }
    void hideApp() override { calls.push_back("hide"); }
    void hideOtherApps() override { calls.push_back("hideOthers"); }
    void showAllApps() override { calls.push_back("showAll"); }
    void bringAllToFront() override { calls.push_back("front"); }
    void cycleWindows() override { calls.push_back("cycle"); }
};

// Records what the exports asked and never answers.
class AskingPanels final : public FilePanels {
public:
    // The completions are dropped, so an export stops at its question and the order of questions
    // is what can be compared.
    std::vector<std::string> asked;

    void saveWAVFile(const std::string&, Completion) override { asked.push_back("wav"); }
    void chooseFolder(const std::string&, Completion) override { asked.push_back("folder"); }
    void chooseFile(Completion) override { asked.push_back("file"); }
};

class ActionTableTest : public testing::Test {
protected:
    // The body runs after the members below are built, so the table is filled from finished rigs.
    // The callback keeps this pointer and is used later, whenever a window row is fired.
    ActionTableTest() {
        populateActionRegistry(registry, looper.actions, kerfin,
                               [this](const std::string& id) { opened.push_back(id); });
    }

    std::vector<std::string> ids(const std::vector<RegisteredAction>& actions) const {
        std::vector<std::string> out;
        for (const auto& action : actions)
            out.push_back(action.id);
        return out;
    }
    // Holds the transport's lock just for the read, so the test does not hold it while the next
    // row is fired.
    bool recording() {
        std::lock_guard lock(looper.transport);
        return looper.transport.isRecording;
    }
    // Draining empties the engine's queue, so a second call in the same test shows just the
    // commands sent since the first.
    std::vector<KerfinCommand> queued() {
        const auto drained = kerfinRig.engine->drainCommands();
        return {drained.begin(), drained.end()};
    }

    // The order of these members matters. The main queue has to be in place before the later
    // members are built, and it goes away after them, since members are destroyed in reverse. The
    // reference kerfin binds to the state inside this rig, so it must also come later.
    test::KerfinRig kerfinRig; // installs the main queue
    test::ScopedDefaults defaults;
    test::LooperRig looper;
    KerfinState& kerfin = kerfinRig.state;
    ActionRegistry registry;
    std::vector<std::string> opened;
};

TEST_F(ActionTableTest, TableOrderCategoriesAndFlags) {
    auto all = ids(registry.allActions());
    ASSERT_EQ(all.size(), 136u);
    SessionSnapshots snapshots;
    // This row is registered apart from the table because it needs a SessionSnapshots. It lands at
    // the end and raises the count from 136 to 137.
    registerSessionSaveNew(registry, snapshots);
    all = ids(registry.allActions());
    ASSERT_EQ(all.size(), 137u);
    // Positions count from one, so 137 is read from all[136]. The size assertion above stops the
    // test before an index could run past the end. Inserting a row moves the positions after it,
    // so the later entries here must move with it.
    const std::map<size_t, std::string> positions = {{1, "play_stop"},
                                                     {2, "rewind"},
                                                     {14, "punch_record"},
                                                     {47, "fx_in1_effect_cycle"},
                                                     {54, "fx_cycle_out_slot3"},
                                                     {55, "kerfin_trigger_1"},
                                                     {70, "kerfin_trigger_16"},
                                                     {71, "kerfin_stop_all"},
                                                     {112, "kerfin_pitch_10cent_up"},
                                                     {113, "window_korvalin"},
                                                     {126, "window_input_mapper"},
                                                     {136, "app_cycle_window"},
                                                     {137, "session_save_new"}};
    for (const auto& [position, id] : positions)
        EXPECT_EQ(all[position - 1], id) << position;

    // The counts add up to 137, with session_save_new included. They agree with the positions
    // above: Kerfin rows run from 55 to 112, which is 58, and windows from 113 to 126, which is
    // 14.
    const std::map<ActionCategory, size_t> counts = {
        {ActionCategory::transport, 6}, {ActionCategory::recording, 8},
        {ActionCategory::loop, 5},      {ActionCategory::mixer, 5},
        {ActionCategory::taperef, 12},  {ActionCategory::track, 10},
        {ActionCategory::fx, 8},        {ActionCategory::kerfin, 58},
        {ActionCategory::windows, 14},  {ActionCategory::app, 11}};
    for (const auto& [category, count] : counts)
        EXPECT_EQ(registry.actionsInCategory(category).size(), count) << rawValue(category);
    EXPECT_EQ(registry.actionsInCategory(ActionCategory::kerfin).front().id, "kerfin_trigger_1");

    // The display names keep their own characters.
    EXPECT_EQ(registry.action("speed_cycle")->name, "Cycle Speed (1×/½×/2×)");
    EXPECT_EQ(registry.action("ref_source_side_a")->name, "Ref Source → Side A");
    // The escape is the real minus sign U+2212 and not an ASCII hyphen, which looks alike but
    // compares unequal.
    EXPECT_EQ(registry.action("kerfin_sect_start_coarse_left")->name, "Section Start \u2212coarse");
    EXPECT_EQ(registry.action("kerfin_trigger_16")->name, "Kerfin Trigger 16");
    EXPECT_EQ(registry.action("session_save_new")->name, "Save Session + Start New");

    // Repeatable: pan steps, slips, sampler nudges and pitch steps. Releases:
    // the punch and the triggers only.
    size_t repeatable = 0;
    std::vector<std::string> released;
    for (const auto& action : registry.allActions()) {
        // The flag adds as 0 or 1, so the sum is the number of repeatable rows.
        repeatable += action.repeatable;
        if (action.release) released.push_back(action.id);
    }
    // The last two terms, 20 and 8, are the 28 rows that SamplerNudgesMoveByTheirFrames walks
    // through, so a new nudge row changes both tests.
    EXPECT_EQ(repeatable, 2u + 4u + 20u + 8u);
    EXPECT_TRUE(registry.action("slip_cell_ref_right")->repeatable);
    EXPECT_FALSE(registry.action("kerfin_trigger_1")->repeatable);
    // One punch and sixteen triggers make 17. The punch comes first because its row stands before
    // the Kerfin rows.
    ASSERT_EQ(released.size(), 17u);
    EXPECT_EQ(released.front(), "punch_record");
}

TEST_F(ActionTableTest, TriggersAndReleasesCarryTheirNote) {
    kerfin.normalizeInput = false;
    kerfin.load(*test::rampTape(), 0, 8000, 1, 8);
    kerfinRig.build();

    // The id counts from one and the command from zero: trigger 3 starts section 2 under note
    // 10002. The release has to send the same note, or the section it started would not be the one
    // that ends.
    registry.fire("kerfin_trigger_3");
    registry.release("kerfin_trigger_3");
    registry.release("play_stop"); // no release: nothing
    // Trigger 99 is past the sixteen in the table, so both calls find no action and add nothing to
    // the queue.
    registry.fire("kerfin_trigger_99");
    registry.release("kerfin_trigger_99");
    EXPECT_THAT(queued(), ElementsAre(KerfinCommand{KerfinTriggerSection{2, 10002, 1.0f}},
                                      KerfinCommand{KerfinNoteOff{10002}}));
    EXPECT_EQ(registry.action("kerfin_trigger_99"), nullptr);

    registry.fire("kerfin_stop_all");
    EXPECT_THAT(queued(), ElementsAre(KerfinCommand{KerfinStopAll{}}));
}

TEST_F(ActionTableTest, ReRegisteringKeepsThePosition) {
    int newRewinds = 0;
    // The closure refers to a local counter, so it may be fired only while this test body runs.
    registry.registerAction(
        {"rewind", "Rewind", ActionCategory::transport, false, [&] { ++newRewinds; }});
    registry.fire("rewind");
    EXPECT_EQ(newRewinds, 1);
    EXPECT_EQ(ids(registry.allActions())[1], "rewind");
    // The count stays at 136 because the new rewind replaced the old one instead of being added.
    EXPECT_EQ(registry.allActions().size(), 136u);
}

TEST_F(ActionTableTest, PunchRecordsExactlyWhileHeld) {
    registry.fire("punch_record");
    EXPECT_TRUE(recording());
    // Key repeat or a second controller can send another press before the release. It must neither
    // stop the take nor make the later release miss it.
    registry.fire("punch_record"); // still held: nothing
    EXPECT_TRUE(recording());
    registry.release("punch_record");
    EXPECT_FALSE(recording());
    registry.release("punch_record"); // not held: nothing
    EXPECT_FALSE(recording());

    // Here the recording was started by the toggle, so the punch did not start it, and its release
    // must leave it running.
    registry.fire("rec_toggle");
    ASSERT_TRUE(recording());
    registry.fire("punch_record");
    registry.release("punch_record");
    EXPECT_TRUE(recording()); // a recording that ran before stays on
}

TEST_F(ActionTableTest, ControllerRowsReachTheirCommands) {
    // The slot needs an effect first, so that cycling it has a stage to move. Slot numbers in the
    // ids count from one: fx_cycle_out_slot2 acts on index 1, which is slot1 in the state, and
    // slot0 stays off.
    looper.actions.setFXSlotEffect(RuntimeFXPlacement::trackOutput, 1, FXSlotEffect::delay);
    for (auto id :
         {"play_stop", "reverse_toggle", "speed_half", "overwrite_toggle", "input_mute_toggle",
          "pan_step_right", "side_b", "track_add", "fx_in1_effect_cycle", "fx_cycle_out_slot2"})
        registry.fire(id);
    // Taken after the rows have been fired, so the test does not hold the transport's lock during
    // the commands, and the fields below are read as one consistent state.
    std::lock_guard lock(looper.transport);
    const auto& t = looper.transport;
    EXPECT_TRUE(t.isPlaying);
    EXPECT_EQ(t.tapeDir, TapeDirection::reverse);
    EXPECT_EQ(t.tapeSpeed, TapeSpeed::half);
    EXPECT_TRUE(t.overwriteMode);
    EXPECT_TRUE(t.inputMuted);
    // One step to the right is about a third, and the tolerance allows for float rounding.
    EXPECT_NEAR(t.inputPan, 0.33f, 1e-6);
    EXPECT_EQ(t.trackSide.load(0), 1);
    EXPECT_EQ(t.trackCount, 2);
    EXPECT_NE(t.fx.inputFX.slot0.effect, FXSlotEffect::off);
    EXPECT_EQ(t.fx.outputFX.slot1.stage, 1);
    EXPECT_EQ(t.fx.outputFX.slot0.effect, FXSlotEffect::off);
}

TEST_F(ActionTableTest, ExportToKerfinLoadsTheLoop) {
    // The recording covers frames 0 to 8000, so the loop set below lies inside recorded material.
    looper.record(test::slot(0, 0), 8000, 0);
    {
        // The inner block ends the lock before the export row is fired.
        std::lock_guard lock(looper.transport);
        looper.transport.loopActive = true;
        looper.transport.loopIn = 1000;
        looper.transport.loopOut = 3000;
        looper.transport.loopDivisions = 16;
    }
    registry.fire("export_to_kerfin");
    // The loop from 1000 to 3000 gives a length of 2000, not the 8000 recorded. The loop's 16
    // divisions go along with it.
    EXPECT_EQ(kerfin.length(), 2000);
    EXPECT_EQ(kerfin.divisions().get(), 16);
    EXPECT_THAT(opened, IsEmpty());
}

TEST_F(ActionTableTest, SamplerNudgesMoveByTheirFrames) {
    kerfin.normalizeInput = false;
    const int64_t frames = 480000;
    kerfin.load(*test::rampTape(0, frames, frames, 48000), 0, frames, 1, 8);
    // Pulls both global edges 100000 frames inwards, which leaves room on either side for the
    // outward nudges below, the largest being 4410 frames.
    kerfin.moveGlobalStart(100000);
    kerfin.moveGlobalEnd(-100000);

    using Reader = int64_t (*)(const KerfinState&);
    // These lambdas capture nothing, which lets them convert to the plain function pointer type
    // Reader.
    const Reader sectionStart = [](const KerfinState& k) {
        return k.sectionStartOffsets().get()[0];
    };
    const Reader sectionEnd = [](const KerfinState& k) { return k.sectionEndOffsets().get()[0]; };
    const Reader start = [](const KerfinState& k) { return k.globalStart().get(); };
    const Reader end = [](const KerfinState& k) { return k.globalEnd().get(); };
    const Reader pitch = [](const KerfinState& k) {
        // Semitones and cents are joined into cents, so a step is measured the same however it is
        // split between the two: an octave is 12 * 100 = 1200.
        return k.sectionPitchSemi().get()[0] * 100 + k.sectionPitchCents().get()[0];
    };
    struct Row {
        const char* id;
        Reader read;
        int64_t delta;
    };
    // A fine step is 441 frames, a coarse one ten times that, and 2fine is 2 * 441 = 882. The
    // window rows are read at one edge: the start for fine left and 2fine right, the end for fine
    // right and 2fine left.
    const Row rows[] = {
        {"kerfin_sect_start_coarse_left", sectionStart, -4410},
        {"kerfin_sect_start_fine_left", sectionStart, -441},
        {"kerfin_sect_start_fine_right", sectionStart, 441},
        {"kerfin_sect_start_coarse_right", sectionStart, 4410},
        {"kerfin_sect_end_coarse_left", sectionEnd, -4410},
        {"kerfin_sect_end_fine_left", sectionEnd, -441},
        {"kerfin_sect_end_fine_right", sectionEnd, 441},
        {"kerfin_sect_end_coarse_right", sectionEnd, 4410},
        {"kerfin_global_start_fine_left", start, -441},
        {"kerfin_global_start_fine_right", start, 441},
        {"kerfin_global_start_coarse_left", start, -4410},
        {"kerfin_global_start_coarse_right", start, 4410},
        {"kerfin_global_end_fine_left", end, -441},
        {"kerfin_global_end_fine_right", end, 441},
        {"kerfin_global_end_coarse_left", end, -4410},
        {"kerfin_global_end_coarse_right", end, 4410},
        {"kerfin_window_fine_left", start, -441},
        {"kerfin_window_fine_right", end, 441},
        {"kerfin_window_2fine_left", end, -882},
        {"kerfin_window_2fine_right", start, 882},
        {"kerfin_pitch_semi_down", pitch, -100},
        {"kerfin_pitch_semi_up", pitch, 100},
        {"kerfin_pitch_octave_down", pitch, -1200},
        {"kerfin_pitch_octave_up", pitch, 1200},
        {"kerfin_pitch_cent_down", pitch, -1},
        {"kerfin_pitch_cent_up", pitch, 1},
        {"kerfin_pitch_10cent_down", pitch, -10},
        {"kerfin_pitch_10cent_up", pitch, 10},
    };
    for (const auto& row : rows) {
        // The rows run one after another on the same state, so the change is measured from the
        // value just before the fire and not from the loaded one.
        const int64_t before = row.read(kerfin);
        registry.fire(row.id);
        EXPECT_EQ(row.read(kerfin) - before, row.delta) << row.id;
    }
}

TEST_F(ActionTableTest, PreferenceRowsWriteTheDefaults) {
    auto& d = defaults.defaults();
    // The result is an optional, so comparing it with false also proves that the key was written:
    // a missing key would not be equal.
    auto flag = [&](const char* key) { return d.get<bool>(key); };

    registry.fire("window_library");
    // An unset flag counts as off, so two toggles turn it on and then store an explicit false.
    registry.fire("input_routing_toggle");
    registry.fire("input_routing_toggle");
    registry.fire("transport_strip_toggle"); // the Korvalin look when nothing is stored
    EXPECT_EQ(flag("showLibraryPanel"), true);
    EXPECT_EQ(flag("showInputRouting"), false);
    EXPECT_EQ(flag("showTransportStrip"), true);

    // Nothing is stored yet and that counts as the Korvalin look, so the first cycle goes to
    // legacy and the next one comes back.
    registry.fire("ui_mode_cycle");
    EXPECT_EQ(d.get<std::string>("uiMode"), "legacy");
    registry.fire("transport_strip_toggle"); // legacy look: unchanged
    EXPECT_EQ(flag("showTransportStrip"), true);
    registry.fire("ui_mode_cycle");
    EXPECT_EQ(d.get<std::string>("uiMode"), "korvalin");
    registry.fire("ui_mode_legacy");
    EXPECT_EQ(d.get<std::string>("uiMode"), "legacy");
    d.set("uiMode", std::string("Legacy")); // not exactly "legacy": the Korvalin look
    registry.fire("ui_mode_cycle");
    EXPECT_EQ(d.get<std::string>("uiMode"), "legacy");
    registry.fire("ui_mode_korvalin");
    EXPECT_EQ(d.get<std::string>("uiMode"), "korvalin");
}

TEST_F(ActionTableTest, WindowRowsOpenTheirScenes) {
    // Fires the 14 window rows, of which eight open a scene. The others do not reach the callback;
    // window_library, for one, writes a preference instead.
    for (const auto& action : registry.actionsInCategory(ActionCategory::windows))
        registry.fire(action.id);
    EXPECT_THAT(opened, ElementsAre("korvalin", "kerfin", "mixer", "minimap", "fx-loops",
                                    "view-terminal", "shapes", "input-mapper"));
}

TEST_F(ActionTableTest, ExportRowsAskLaterOnTheMainQueue) {
    AskingPanels panels;
    // The looper and the sampler get the same panels, so the order of questions across both can be
    // compared in one list.
    looper.actions.attach({.filePanels = &panels});
    kerfin.filePanels = &panels;
    looper.record(test::slot(0, 0), 1000, 0);
    kerfin.load(*test::rampTape(), 0, 100, 1, 8);

    for (auto id : {"export_file", "export_session", "kerfin_export"})
        registry.fire(id);
    EXPECT_THAT(panels.asked, IsEmpty());
    // Firing has just queued the questions. They are asked here, in the order in which the rows
    // were fired.
    kerfinRig.queue.runDue();
    EXPECT_THAT(panels.asked, ElementsAre("wav", "folder", "wav"));
}

TEST_F(ActionTableTest, AppRowsActLaterThroughTheWindowControl) {
    const std::vector<std::string> appRows = {
        "app_quit",        "app_close_window",      "app_minimize_window",
        "app_zoom_window", "app_toggle_fullscreen", "app_hide",
        "app_hide_others", "app_show_all",          "app_bring_all_front",
        "app_cycle_window"};
    auto fireAll = [&] {
        for (const auto& id : appRows)
            registry.fire(id);
    };

    fireAll(); // none installed: nothing, and no crash
    // Empties the queue while no control is installed, so this first batch cannot add to the calls
    // compared later.
    kerfinRig.queue.runDue();

    RecordingWindowControl control;
    // The installed pointer refers to a local, so it has to be cleared before the body ends. The
    // checks here are EXPECTs, which let a failing test still reach that line.
    WindowControl::install(&control);
    fireAll();
    EXPECT_THAT(control.calls, IsEmpty()); // queued, not run
    kerfinRig.queue.runDue();
    // Without an active window the window rows do nothing.
    EXPECT_THAT(control.calls,
                ElementsAre("quit", "hide", "hideOthers", "showAll", "front", "cycle"));

    control.calls.clear();
    // With an active window the same ten rows give ten calls, in the order of appRows; without one
    // there were six.
    control.active = true;
    fireAll();
    kerfinRig.queue.runDue();
    EXPECT_THAT(control.calls, ElementsAre("quit", "close", "minimize", "zoom", "fullscreen",
                                           "hide", "hideOthers", "showAll", "front", "cycle"));
    WindowControl::install(nullptr);
}

} // namespace
} // namespace kr
