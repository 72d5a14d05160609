/*
 * Fills the action registry with the commands that input mappings can fire. Each row pairs an id
 * and a display name with a closure that acts on the controller, the sampler, stored preferences
 * or windows. The closures hold references to the controller and sampler, so both must outlive the
 * registry's use of them. Most rows act directly when pressed, while file exports and application
 * commands are posted to the main queue. Groups are added one after another, and that order
 * becomes the registry's listing order.
 */
#include "Input/ActionTable.h"

#include "Input/ActionRegistry.h"
#include "Kerfin/ExportActiveTapeToKerfin.h"
#include "Kerfin/KerfinState.h"
#include "Library/SessionSnapshots.h"
#include "Platform/Input/WindowControl.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Settings/UserDefaults.h"
#include "State/Actions.h"
#include "State/UIPrefKey.h"

#include <memory>
#include <mutex>

namespace kr {
namespace {

using Press = std::function<void()>;
using Category = ActionCategory;

// Registers rows in table order.
class Table {
public:
    // Only stores references; the table itself is needed just while the rows are being added.
    Table(ActionRegistry& registry, Actions& actions, KerfinState& kerfin)
        : registry_(registry), actions_(actions), kerfin_(kerfin) {}

    // Without a release closure the action ignores the release of its control. An id used twice
    // would replace the earlier row instead of adding a second one.
    void add(std::string id, std::string name, Category category, Press press, Press release = {},
             bool repeatable = false) {
        registry_.registerAction({std::move(id), std::move(name), category, repeatable,
                                  std::move(press), std::move(release)});
    }
    // For steps that make sense when a held control repeats. The flag is only stored with the
    // action; the registry's fire does not consult it.
    void addRepeatable(std::string id, std::string name, Category category, Press press) {
        add(std::move(id), std::move(name), category, std::move(press), {}, true);
    }

    // A controller command, or a sampler operation, with fixed arguments.
    template <class... Args> Press command(void (Actions::*method)(Args...), Args... args) {
        // Captures the controller itself rather than this table, so the closure stays usable after
        // the table is gone. Args is deduced from both the method and the values, so their types
        // must match exactly: a method taking int64_t needs int64_t{1}, not a plain 1.
        return [&actions = actions_, method, args...] { (actions.*method)(args...); };
    }
    template <class... Args> Press sampler(void (KerfinState::*method)(Args...), Args... args) {
        // Same capture rule as command: the object by reference, the method pointer and arguments
        // by value.
        return [&kerfin = kerfin_, method, args...] { (kerfin.*method)(args...); };
    }

    Actions& actions() { return actions_; }
    KerfinState& kerfin() { return kerfin_; }

private:
    ActionRegistry& registry_;
    Actions& actions_;
    KerfinState& kerfin_;
};

// The lock covers just this one read and is released on return, so callers do not hold it when
// they go on to call recToggle.
bool isRecording(Actions& actions) {
    std::lock_guard lock(actions.transport());
    return actions.transport().isRecording;
}

// Records exactly while held; a punch over a recording already running leaves it alone.
void addPunchRecord(Table& table) {
    // Shared by the press and release closures, and by every copy the registry makes of them.
    // State captured by value would be separate in each closure, and the release could not see
    // what the press did.
    struct Punch {
        bool held = false;
        bool started = false;
    };
    auto punch = std::make_shared<Punch>();
    auto& actions = table.actions();
    table.add(
        "punch_record", "Punch Record (hold)", Category::recording,
        [punch, &actions] {
            // A second press before the release is ignored; it would otherwise find the recording
            // running and clear started, and the release would then leave it on.
            if (punch->held) return;
            const bool recording = isRecording(actions);
            // Remembers who began the recording. From idle, started becomes true and the release
            // stops it; over a running recording it becomes false and the release leaves it on.
            punch->started = !recording;
            if (!recording) actions.recToggle();
            punch->held = true;
        },
        [punch, &actions] {
            // A release without a matching press does nothing.
            if (!punch->held) return;
            punch->held = false;
            // Recording is checked again because it may have been stopped during the hold;
            // recToggle would then start a new one instead of ending it.
            if (punch->started && isRecording(actions)) actions.recToggle();
            punch->started = false;
        });
}

void addTransportAndRecording(Table& t) {
    auto& actions = t.actions();
    auto& kerfin = t.kerfin();
    t.add("play_stop", "Play / Stop", Category::transport, t.command(&Actions::playStop));
    t.add("rewind", "Rewind to Start", Category::transport, t.command(&Actions::rewind));
    t.add("reverse_toggle", "Reverse Direction", Category::transport,
          t.command(&Actions::revToggle));
    t.add("speed_half", "Half Speed", Category::transport, t.command(&Actions::speedHalf));
    t.add("speed_double", "Double Speed", Category::transport, t.command(&Actions::speedDouble));
    t.add("speed_cycle", "Cycle Speed (1×/½×/2×)", Category::transport,
          t.command(&Actions::speedCycle));
    t.add("rec_toggle", "Record Toggle", Category::recording, t.command(&Actions::recToggle));
    t.add("overwrite_toggle", "Overwrite Mode", Category::recording,
          t.command(&Actions::toggleOverwrite));
    t.add("clear_track", "Clear Active Track", Category::recording, t.command(&Actions::clear));
    t.add("clear_all", "Clear All Tracks", Category::recording, t.command(&Actions::clearAll));
    // Posted, so the press returns without waiting for the export. The reference is used when the
    // queue runs the job, so the controller must still exist then.
    t.add("export_file", "Export to File", Category::recording,
          [&actions] { MainQueue::main().post([&actions] { actions.exportToFile(); }); });
    t.add("export_session", "Export Session (stems + manifest)", Category::recording,
          [&actions] { MainQueue::main().post([&actions] { actions.exportSession(); }); });
    // Needs both the controller and the sampler, which the command and sampler helpers cannot bind
    // together, hence the hand-written closure.
    t.add("export_to_kerfin", "Export to Kerfin", Category::recording,
          [&actions, &kerfin] { exportActiveTapeToKerfin(actions, kerfin); });
    addPunchRecord(t);
}

void addLoopMixerAndTapeRef(Table& t) {
    auto& actions = t.actions();
    // Tested at each press, not at registration: while a session operation runs, the loop points
    // are left untouched. The same guard applies to the loop out row below.
    t.add("loop_set_in", "Set Loop In", Category::loop, [&actions] {
        if (!actions.sessionOperationRunning()) actions.loopSetIn();
    });
    t.add("loop_set_out", "Set Loop Out", Category::loop, [&actions] {
        if (!actions.sessionOperationRunning()) actions.loopSetOut();
    });
    t.add("loop_toggle", "Toggle Loop", Category::loop, t.command(&Actions::loopToggle));
    t.add("loop_multiply", "Multiply Divisions", Category::loop,
          t.command(&Actions::multiplyDivisions));
    t.add("loop_divide", "Divide Divisions", Category::loop, t.command(&Actions::divideDivisions));

    t.add("mute_toggle", "Toggle Track Mute", Category::mixer, t.command(&Actions::toggleMute));
    t.add("input_mute_toggle", "Toggle Input Mute", Category::mixer,
          t.command(&Actions::toggleInputMute));
    t.add("normalize_track", "Normalize Track", Category::mixer,
          t.command(&Actions::normalizeTrack));
    // Panning moves in steps, so these two rows are marked repeatable, unlike the toggles above
    // them.
    t.addRepeatable("pan_step_left", "Pan Step Left", Category::mixer,
                    t.command(&Actions::panStepLeft));
    t.addRepeatable("pan_step_right", "Pan Step Right", Category::mixer,
                    t.command(&Actions::panStepRight));

    t.add("flatten", "Flatten", Category::taperef, t.command(&Actions::flatten));
    t.add("chew", "Chew", Category::taperef, t.command(&Actions::chew));
    t.add("eat", "Eat", Category::taperef, t.command(&Actions::eat));
    t.add("ref_extend", "Extend Reference", Category::taperef, t.command(&Actions::refExtend));
    t.add("ref_pop", "Pop Reference", Category::taperef, t.command(&Actions::popReference));
    // The sign gives the direction: -1 is left and 1 is right, for the reference as well as for
    // the cell reference below.
    t.addRepeatable("slip_ref_left", "Slip Reference Left", Category::taperef,
                    t.command(&Actions::slipRef, int64_t{-1}));
    t.addRepeatable("slip_ref_right", "Slip Reference Right", Category::taperef,
                    t.command(&Actions::slipRef, int64_t{1}));
    t.addRepeatable("slip_cell_ref_left", "Slip Cell-Ref Left", Category::taperef,
                    t.command(&Actions::slipCellRef, int64_t{-1}));
    t.addRepeatable("slip_cell_ref_right", "Slip Cell-Ref Right", Category::taperef,
                    t.command(&Actions::slipCellRef, int64_t{1}));
    t.add("ref_source_side_cycle", "Cycle Ref Source Side", Category::taperef,
          t.command(&Actions::cycleRefSourceSide));
    // Sides are passed as numbers, 0 for A and 1 for B, as in the side_a and side_b rows.
    t.add("ref_source_side_a", "Ref Source → Side A", Category::taperef,
          t.command(&Actions::setRefSourceSide, int64_t{0}));
    t.add("ref_source_side_b", "Ref Source → Side B", Category::taperef,
          t.command(&Actions::setRefSourceSide, int64_t{1}));
}

void addTrackAndFX(Table& t) {
    t.add("side_a", "Side A", Category::track, t.command(&Actions::setSide, int64_t{0}));
    t.add("side_b", "Side B", Category::track, t.command(&Actions::setSide, int64_t{1}));
    t.add("track_select_down", "Select Next Track", Category::track,
          t.command(&Actions::selectTrackDown));
    t.add("track_select_up", "Select Previous Track", Category::track,
          t.command(&Actions::selectTrackUp));
    // The argument picks the neighbour: true merges with the track below, false with the one
    // above.
    t.add("track_merge_below", "Merge With Below", Category::track,
          t.command(&Actions::beginTrackMerge, true));
    t.add("track_merge_above", "Merge With Above", Category::track,
          t.command(&Actions::beginTrackMerge, false));
    t.add("track_add", "Add Track", Category::track, t.command(&Actions::addTrack));
    t.add("track_insert_above", "Insert Track Above", Category::track,
          t.command(&Actions::insertTrackAbove));
    t.add("track_copy_down", "Copy Track Down", Category::track,
          t.command(&Actions::copyTrackDown));
    t.add("track_copy_up", "Copy Track Up", Category::track, t.command(&Actions::copyTrackUp));

    using P = RuntimeFXPlacement;
    // Ids and names count slots from 1, the controller from 0, so slot 1 is passed as 0.
    t.add("fx_in1_effect_cycle", "Cycle Input FX Effect (slot 1)", Category::fx,
          t.command(&Actions::cycleFXSlotEffect, P::inputRouting, int64_t{0}));
    t.add("fx_in1_mix_cycle", "Cycle Input FX Amount (slot 1)", Category::fx,
          t.command(&Actions::cycleFXSlotMix, P::inputRouting, int64_t{0}));
    // Builds six rows, three slots for each of the two placements. The side text goes into the id
    // and the label into the name.
    for (auto [placement, side] : {std::pair{P::inputRouting, "in"}, {P::trackOutput, "out"}}) {
        const std::string label = placement == P::inputRouting ? "Input" : "Output";
        for (int64_t slot = 0; slot < 3; ++slot) {
            // For the output placement and slot 2 this yields the id "fx_cycle_out_slot3" and the
            // name "Cycle Output FX Slot 3", while the command still receives 2. Changing how the
            // id is put together would make lookups by the present ids fail.
            const auto n = std::to_string(slot + 1);
            t.add("fx_cycle_" + std::string(side) + "_slot" + n, "Cycle " + label + " FX Slot " + n,
                  Category::fx, t.command(&Actions::cycleFXSlotStage, placement, slot));
        }
    }
}

void addSampler(Table& t) {
    auto& kerfin = t.kerfin();
    for (int64_t n = 1; n <= 16; ++n) {
        // Every trigger gets a note number of its own: trigger 1 plays section 0 as note 10000,
        // and trigger 16 plays section 15 as note 10015.
        const int64_t note = 10000 + n - 1;
        // Press and release capture the same note, so letting go of one trigger names its own note
        // and not that of another trigger still held.
        t.add(
            "kerfin_trigger_" + std::to_string(n), "Kerfin Trigger " + std::to_string(n),
            Category::kerfin, [&kerfin, n, note] { kerfin.triggerSection(n - 1, note, 1.0f); },
            [&kerfin, note] { kerfin.noteOff(note); });
    }
    t.add("kerfin_stop_all", "Stop All Voices", Category::kerfin, t.sampler(&KerfinState::stopAll));
    // Reads the current mode at the moment of the press, so the toggle stays right when the mode
    // was changed elsewhere in the meantime.
    t.add("kerfin_choke_toggle", "Toggle Choke Mode", Category::kerfin,
          [&kerfin] { kerfin.setChokeMode(!kerfin.chokeMode().get()); });
    t.add("kerfin_record_arm", "Toggle Record Arm", Category::kerfin,
          t.sampler(&KerfinState::toggleRecordArm));
    t.add("kerfin_divs_multiply", "Multiply Divisions", Category::kerfin,
          t.sampler(&KerfinState::multiplyDivisions));
    t.add("kerfin_divs_increment", "Increment Divisions", Category::kerfin,
          t.sampler(&KerfinState::incrementDivisions));
    t.add("kerfin_divs_divide", "Divide Divisions", Category::kerfin,
          t.sampler(&KerfinState::divideDivisions));
    t.add("kerfin_reset_offsets", "Reset Offsets", Category::kerfin,
          t.sampler(&KerfinState::resetOffsets));
    t.add("kerfin_loop_forward", "Toggle Forward Loop", Category::kerfin,
          t.sampler(&KerfinState::toggleForwardLoopSelected));
    t.add("kerfin_loop_pingpong", "Toggle Ping-Pong Loop", Category::kerfin,
          t.sampler(&KerfinState::togglePingPongLoopSelected));
    t.add("kerfin_reverse_toggle", "Toggle Reverse", Category::kerfin,
          t.sampler(&KerfinState::toggleReverseSelected));
    t.add("kerfin_normalize_region", "Normalize Region", Category::kerfin,
          t.sampler(&KerfinState::normalizeSelectedRegion));
    // Inverts the value found at press time and assigns it back; there is no stored copy here that
    // could go stale.
    t.add("kerfin_normalize_input", "Toggle Normalize Input", Category::kerfin,
          [&kerfin] { kerfin.normalizeInput = !kerfin.normalizeInput.get(); });
    t.add("kerfin_normalize_all", "Normalize All Regions", Category::kerfin,
          t.sampler(&KerfinState::normalizeAllRegions));
    // Runs later on the main queue like the tape exports, so the sampler must outlive the posted
    // job.
    t.add("kerfin_export", "Export Kerfin", Category::kerfin,
          [&kerfin] { MainQueue::main().post([&kerfin] { kerfin.exportToFile(); }); });

    // The nudges, in frames: fine 441, "2fine" 882, coarse 4410.
    using Nudge = void (KerfinState::*)(int64_t);
    // One row per nudge action. The method says which edge or window moves, and the signed delta
    // says how far and in which direction.
    struct NudgeRow {
        const char* id;
        const char* name;
        Nudge nudge;
        // Negative moves left, positive right. It is int64_t so that it matches the method's
        // parameter when sampler deduces its argument types.
        int64_t delta;
    };
    // clang-format off
    const NudgeRow nudges[] = {
        {"kerfin_sect_start_coarse_left",    "Section Start −coarse", &KerfinState::scrubSectionStart, -4410},
        {"kerfin_sect_start_fine_left",      "Section Start −fine",   &KerfinState::scrubSectionStart, -441},
        {"kerfin_sect_start_fine_right",     "Section Start +fine",   &KerfinState::scrubSectionStart, 441},
        {"kerfin_sect_start_coarse_right",   "Section Start +coarse", &KerfinState::scrubSectionStart, 4410},
        {"kerfin_sect_end_coarse_left",      "Section End −coarse",   &KerfinState::scrubSectionEnd,   -4410},
        {"kerfin_sect_end_fine_left",        "Section End −fine",     &KerfinState::scrubSectionEnd,   -441},
        {"kerfin_sect_end_fine_right",       "Section End +fine",     &KerfinState::scrubSectionEnd,   441},
        {"kerfin_sect_end_coarse_right",     "Section End +coarse",   &KerfinState::scrubSectionEnd,   4410},
        {"kerfin_global_start_fine_left",    "Global Start −fine",    &KerfinState::moveGlobalStart,   -441},
        {"kerfin_global_start_fine_right",   "Global Start +fine",    &KerfinState::moveGlobalStart,   441},
        {"kerfin_global_start_coarse_left",  "Global Start −coarse",  &KerfinState::moveGlobalStart,   -4410},
        {"kerfin_global_start_coarse_right", "Global Start +coarse",  &KerfinState::moveGlobalStart,   4410},
        {"kerfin_global_end_fine_left",      "Global End −fine",      &KerfinState::moveGlobalEnd,     -441},
        {"kerfin_global_end_fine_right",     "Global End +fine",      &KerfinState::moveGlobalEnd,     441},
        {"kerfin_global_end_coarse_left",    "Global End −coarse",    &KerfinState::moveGlobalEnd,     -4410},
        {"kerfin_global_end_coarse_right",   "Global End +coarse",    &KerfinState::moveGlobalEnd,     4410},
        {"kerfin_window_fine_left",          "Window −fine",          &KerfinState::moveGlobalWindow,  -441},
        {"kerfin_window_fine_right",         "Window +fine",          &KerfinState::moveGlobalWindow,  441},
        {"kerfin_window_2fine_left",         "Window −2fine",         &KerfinState::moveGlobalWindow,  -882},
        {"kerfin_window_2fine_right",        "Window +2fine",         &KerfinState::moveGlobalWindow,  882},
    };
    // Semitones and cents are separate amounts, handed together to adjustSelectedPitch; each row
    // below sets one of them and leaves the other at 0.
    struct PitchRow {
        const char* id;
        const char* name;
        int64_t semitones;
        int64_t cents;
    };
    // An octave is written as 12 semitones, so "Pitch −1 octave" passes (-12, 0), whereas "Pitch
    // −10 cents" passes (0, -10).
    const PitchRow pitches[] = {
        {"kerfin_pitch_semi_down",    "Pitch −1 semitone", -1,  0},
        {"kerfin_pitch_semi_up",      "Pitch +1 semitone", 1,   0},
        {"kerfin_pitch_octave_down",  "Pitch −1 octave",   -12, 0},
        {"kerfin_pitch_octave_up",    "Pitch +1 octave",   12,  0},
        {"kerfin_pitch_cent_down",    "Pitch −1 cent",     0,   -1},
        {"kerfin_pitch_cent_up",      "Pitch +1 cent",     0,   1},
        {"kerfin_pitch_10cent_down",  "Pitch −10 cents",   0,   -10},
        {"kerfin_pitch_10cent_up",    "Pitch +10 cents",   0,   10},
    };
    // clang-format on
    for (const auto& row : nudges)
        t.addRepeatable(row.id, row.name, Category::kerfin, t.sampler(row.nudge, row.delta));
    // The values of the row are copied into the closure, so the local arrays may disappear when
    // this function returns.
    for (const auto& row : pitches)
        t.addRepeatable(row.id, row.name, Category::kerfin,
                        t.sampler(&KerfinState::adjustSelectedPitch, row.semitones, row.cents));
}

// A key for which no bool is found counts as false, so the first flip stores true and the next one
// false.
void flipDefault(const char* key) {
    auto& defaults = UserDefaults::standard();
    defaults.set(key, !defaults.get<bool>(key).value_or(false));
}

// Stores the mode as its raw text, not as a number, so renumbering the enumerators would not
// change the meaning of saved settings.
void setUIMode(UIMode mode) {
    UserDefaults::standard().set(UIPrefKey::kUIMode, std::string(rawValue(mode)));
}

void addWindows(Table& t, const OpenWindowByID& openWindow) {
    // Turns a window id into a press closure. The callable and the id are both captured by value,
    // so each row keeps its own copies and does not depend on the reference passed to addWindows.
    const auto opener = [openWindow](std::string window) {
        return [openWindow, window] { openWindow(window); };
    };
    t.add("window_korvalin", "Open Korvalin", Category::windows, opener("korvalin"));
    t.add("window_kerfin", "Open Kerfin", Category::windows, opener("kerfin"));
    t.add("window_mixer", "Open Mixer", Category::windows, opener("mixer"));
    t.add("window_minimap", "Open Minimap", Category::windows, opener("minimap"));
    t.add("window_fx_loops", "Open FX Loops", Category::windows, opener("fx-loops"));
    t.add("window_view_terminal", "Open View Terminal", Category::windows, opener("view-terminal"));
    t.add("window_shapes", "Open Shapes", Category::windows, opener("shapes"));
    // Toggles a stored preference instead of calling openWindow, as the input routing row does
    // too.
    t.add("window_library", "Toggle Library Panel", Category::windows,
          [] { flipDefault("showLibraryPanel"); });
    t.add("input_routing_toggle", "Toggle Input Routing Panel", Category::windows,
          [] { flipDefault("showInputRouting"); });
    // The mode is checked at each press; outside the Korvalin mode the press leaves the stored
    // setting as it is.
    t.add("transport_strip_toggle", "Toggle Transport Strip", Category::windows, [] {
        if (UIPrefKey::currentMode() == UIMode::korvalin) flipDefault("showTransportStrip");
    });
    // Switches between two modes: Korvalin goes to legacy, and whatever else is current goes to
    // Korvalin.
    t.add("ui_mode_cycle", "Cycle UI Mode", Category::windows, [] {
        setUIMode(UIPrefKey::currentMode() == UIMode::korvalin ? UIMode::legacy : UIMode::korvalin);
    });
    t.add("ui_mode_legacy", "UI Mode: Legacy", Category::windows,
          [] { setUIMode(UIMode::legacy); });
    t.add("ui_mode_korvalin", "UI Mode: Korvalin", Category::windows,
          [] { setUIMode(UIMode::korvalin); });
    t.add("window_input_mapper", "Open Input Mapper", Category::windows, opener("input-mapper"));
}

// The application rows run later on the main queue, through the installed
// window control; without one they do nothing.
Press onWindows(void (WindowControl::*act)(), bool needsActiveWindow = false) {
    // Only the method pointer and the flag are captured. The window control is looked up inside
    // the posted job, so one installed after registration is still found.
    return [act, needsActiveWindow] {
        MainQueue::main().post([act, needsActiveWindow] {
            WindowControl* control = WindowControl::installed();
            // Both conditions are judged when the job runs, since the active window may have
            // changed after the press. The null test has to come first because the second test
            // calls the control.
            if (!control || (needsActiveWindow && !control->hasActiveWindow())) return;
            (control->*act)();
        });
    };
}

// The rows that act on one particular window pass true and are skipped when none is active; the
// application-wide ones run without that condition.
void addApp(Table& t) {
    using W = WindowControl;
    t.add("app_quit", "Quit Korvalin", Category::app, onWindows(&W::quit));
    t.add("app_close_window", "Close Front Window", Category::app,
          onWindows(&W::closeActiveWindow, true));
    t.add("app_minimize_window", "Minimize Window", Category::app,
          onWindows(&W::minimizeActiveWindow, true));
    t.add("app_zoom_window", "Zoom Window", Category::app, onWindows(&W::zoomActiveWindow, true));
    t.add("app_toggle_fullscreen", "Toggle Fullscreen", Category::app,
          onWindows(&W::toggleFullScreenActiveWindow, true));
    t.add("app_hide", "Hide Korvalin", Category::app, onWindows(&W::hideApp));
    t.add("app_hide_others", "Hide Other Apps", Category::app, onWindows(&W::hideOtherApps));
    t.add("app_show_all", "Show All Apps", Category::app, onWindows(&W::showAllApps));
    t.add("app_bring_all_front", "Bring All to Front", Category::app,
          onWindows(&W::bringAllToFront));
    // Cycling does not ask for an active window first, unlike closing, minimizing, zooming and
    // fullscreen.
    t.add("app_cycle_window", "Cycle Through Windows", Category::app, onWindows(&W::cycleWindows));
}

} // namespace

// The caller must keep actions and kerfin alive for as long as any registered closure can run.
// Calling it again on the same registry replaces the closures and keeps the positions, because the
// ids are the same.
void populateActionRegistry(ActionRegistry& registry, Actions& actions, KerfinState& kerfin,
                            OpenWindowByID openWindow) {
    Table table(registry, actions, kerfin);
    // The order of these calls is the order in which allActions lists the groups, so moving one
    // changes that list.
    addTransportAndRecording(table);
    addLoopMixerAndTapeRef(table);
    addTrackAndFX(table);
    addSampler(table);
    addWindows(table, openWindow);
    addApp(table);
}

// Added separately because it needs the snapshots object, which populateActionRegistry does not
// receive. The object is captured by reference and must outlive the action. Called after
// populateActionRegistry, it lists the row behind the other application actions.
void registerSessionSaveNew(ActionRegistry& registry, SessionSnapshots& snapshots) {
    registry.registerAction({"session_save_new", "Save Session + Start New", ActionCategory::app,
                             false, [&snapshots] { snapshots.perform(true); }});
}

} // namespace kr
