/*
 * Builds the factory binding lists for keyboard and joystick from constant tables. The keyboard
 * list is put together in three stretches: the global and main rows, sixteen generated trigger
 * bindings, and the remaining sampler rows. Table order becomes list order, which counts because
 * the chord matcher takes the first match. The tables hold only string views; each call copies
 * them into new bindings that the caller owns.
 */
#include "Input/FactoryBindings.h"

#include <array>
#include <ranges>
#include <span>
#include <string_view>

namespace kr {

namespace {

// One default key assignment. An action may have several rows, as flatten has with "f" and
// "shift+=", and a chord may recur in another context: "cmd+n" is session_save_new in main and
// kerfin_normalize_all in kerfin.
struct Row {
    std::string_view actionId;
    // Keys are named without shift applied, so the plus sign is written "shift+=" and splits into
    // "shift" and "=". A glyph such as "!" next to "shift" would be the old spelling that
    // BindingStore rewrites on loading.
    std::string_view chord; // entries joined with "+"; "+" is never a key name
    // These tables use "global", "main" and "kerfin". The text is copied into the binding as it
    // stands, so a misspelled context would not be noticed here.
    std::string_view context;
};

// clang-format off
constexpr Row kBeforeTriggers[] = {
    {"play_stop", "space", "global"},
    {"window_korvalin", "f1", "global"},
    {"window_kerfin", "f2", "global"},
    {"window_mixer", "f3", "global"},
    {"window_minimap", "f4", "global"},
    {"window_fx_loops", "f8", "global"},
    {"window_view_terminal", "f10", "global"},
    {"window_shapes", "f11", "global"},
    {"app_quit", "cmd+q", "global"},
    {"app_close_window", "cmd+w", "global"},
    {"app_minimize_window", "cmd+m", "global"},
    {"app_hide", "cmd+h", "global"},
    {"app_hide_others", "cmd+opt+h", "global"},
    {"app_toggle_fullscreen", "cmd+ctrl+f", "global"},
    {"app_cycle_window", "cmd+`", "global"},
    {"input_routing_toggle", "cmd+shift+r", "global"},
    {"rec_toggle", "r", "main"},
    {"rewind", "w", "main"},
    {"reverse_toggle", "d", "main"},
    {"flatten", "f", "main"},
    {"clear_track", "c", "main"},
    {"clear_all", "cmd+c", "main"},
    {"overwrite_toggle", "o", "main"},
    {"chew", "y", "main"},
    {"eat", "h", "main"},
    {"ref_extend", "g", "main"},
    {"ref_pop", "p", "main"},
    {"export_file", "e", "main"},
    {"export_session", "shift+e", "main"},
    {"export_to_kerfin", "t", "main"},
    {"loop_set_in", "[", "main"},
    {"loop_set_out", "]", "main"},
    {"speed_half", "shift+[", "main"},
    {"speed_double", "shift+]", "main"},
    {"loop_toggle", "/", "main"},
    {"loop_multiply", "=", "main"},
    {"flatten", "shift+=", "main"},
    {"loop_divide", "-", "main"},
    {"mute_toggle", "m", "main"},
    {"window_library", "l", "main"},
    {"transport_strip_toggle", "b", "main"},
    {"session_save_new", "cmd+n", "main"},
    {"input_mute_toggle", "shift+m", "main"},
    {"normalize_track", "shift+n", "main"},
    {"side_a", "1", "main"},
    {"side_b", "2", "main"},
    {"ref_source_side_cycle", "shift+`", "main"},
    {"ref_source_side_a", "shift+1", "main"},
    {"ref_source_side_b", "shift+2", "main"},
    {"fx_cycle_in_slot1", "cmd+i", "main"},
    {"fx_cycle_in_slot2", "cmd+o", "main"},
    {"fx_cycle_in_slot3", "cmd+p", "main"},
    {"fx_cycle_out_slot1", "cmd+k", "main"},
    {"fx_cycle_out_slot2", "cmd+l", "main"},
    {"fx_cycle_out_slot3", "cmd+;", "main"},
    {"pan_step_left", "left", "main"},
    {"pan_step_right", "right", "main"},
    {"slip_ref_left", "shift+left", "main"},
    {"slip_ref_right", "shift+right", "main"},
    {"slip_cell_ref_left", "cmd+shift+left", "main"},
    {"slip_cell_ref_right", "cmd+shift+right", "main"},
    {"track_select_down", "down", "main"},
    {"track_select_up", "up", "main"},
    {"track_merge_below", "shift+down", "main"},
    {"track_merge_above", "shift+up", "main"},
    {"track_add", "cmd+down", "main"},
    {"track_insert_above", "cmd+up", "main"},
    {"track_copy_down", "opt+down", "main"},
    {"track_copy_up", "opt+up", "main"},
    {"punch_record", "tab", "main"},
};

// kerfin_trigger_1 … kerfin_trigger_16, the pads of the sampler on the left of the keyboard.
constexpr std::string_view kTriggerKeys[] = {"1", "2", "3", "4", "q", "w", "e", "r",
                                             "a", "s", "d", "f", "z", "x", "c", "v"};

// All of these rows belong to the kerfin context and follow the triggers in the list. No row uses
// a trigger key, plain or with modifiers; a new row that repeated a plain trigger key would come
// second to that trigger. Several actions have twin rows, one with cmd and one with ctrl, so a
// change to one chord usually concerns its twin too.
constexpr Row kAfterTriggers[] = {
    {"kerfin_stop_all", "esc", "kerfin"},
    {"kerfin_choke_toggle", "tab", "kerfin"},
    {"kerfin_record_arm", "`", "kerfin"},
    {"kerfin_divs_multiply", "=", "kerfin"},
    {"kerfin_divs_increment", "shift+=", "kerfin"},
    {"kerfin_divs_divide", "-", "kerfin"},
    {"kerfin_reset_offsets", "shift+8", "kerfin"},
    {"kerfin_loop_forward", "l", "kerfin"},
    {"kerfin_loop_pingpong", "shift+l", "kerfin"},
    {"kerfin_reverse_toggle", "k", "kerfin"},
    {"kerfin_reverse_toggle", "shift+k", "kerfin"},
    {"kerfin_normalize_region", "n", "kerfin"},
    {"kerfin_normalize_input", "shift+n", "kerfin"},
    {"kerfin_normalize_all", "ctrl+n", "kerfin"},
    {"kerfin_normalize_all", "cmd+n", "kerfin"},
    {"kerfin_sect_start_coarse_left", "m", "kerfin"},
    {"kerfin_sect_start_fine_left", ",", "kerfin"},
    {"kerfin_sect_start_fine_right", ".", "kerfin"},
    {"kerfin_sect_start_coarse_right", "/", "kerfin"},
    {"kerfin_sect_end_coarse_left", "shift+m", "kerfin"},
    {"kerfin_sect_end_fine_left", "shift+,", "kerfin"},
    {"kerfin_sect_end_fine_right", "shift+.", "kerfin"},
    {"kerfin_sect_end_coarse_right", "shift+/", "kerfin"},
    {"kerfin_global_start_fine_left", "9", "kerfin"},
    {"kerfin_global_start_coarse_left", "shift+9", "kerfin"},
    {"kerfin_global_start_fine_right", "0", "kerfin"},
    {"kerfin_global_start_coarse_right", "shift+0", "kerfin"},
    {"kerfin_global_end_fine_left", "[", "kerfin"},
    {"kerfin_global_end_coarse_left", "shift+[", "kerfin"},
    {"kerfin_global_end_fine_right", "]", "kerfin"},
    {"kerfin_global_end_coarse_right", "shift+]", "kerfin"},
    {"kerfin_export", "shift+6", "kerfin"},
    {"kerfin_window_fine_left", "left", "kerfin"},
    {"kerfin_window_fine_right", "right", "kerfin"},
    {"kerfin_window_2fine_left", "shift+left", "kerfin"},
    {"kerfin_window_2fine_right", "shift+right", "kerfin"},
    {"kerfin_pitch_semi_down", "down", "kerfin"},
    {"kerfin_pitch_semi_up", "up", "kerfin"},
    {"kerfin_pitch_octave_down", "shift+down", "kerfin"},
    {"kerfin_pitch_octave_up", "shift+up", "kerfin"},
    {"kerfin_pitch_cent_down", "cmd+down", "kerfin"},
    {"kerfin_pitch_cent_up", "cmd+up", "kerfin"},
    {"kerfin_pitch_cent_down", "ctrl+down", "kerfin"},
    {"kerfin_pitch_cent_up", "ctrl+up", "kerfin"},
    {"kerfin_pitch_10cent_down", "cmd+shift+down", "kerfin"},
    {"kerfin_pitch_10cent_up", "cmd+shift+up", "kerfin"},
    {"kerfin_pitch_10cent_down", "ctrl+shift+down", "kerfin"},
    {"kerfin_pitch_10cent_up", "ctrl+shift+up", "kerfin"},
};

// The position decides the pad: the first entry goes to pad1 and the ninth to pad9. Inserting or
// moving an entry shifts the pads of those after it.
constexpr std::string_view kPadActions[] = {
    "play_stop", "rec_toggle", "loop_set_out", "fx_in1_effect_cycle", "fx_cycle_in_slot1",
    "fx_in1_mix_cycle", "rewind", "reverse_toggle", "speed_half",
};
// clang-format on

InputBinding keyboardBinding(std::string_view actionId, std::string_view chord,
                             std::string_view context) {
    // "cmd+shift+r" becomes the three keys "cmd", "shift" and "r", in the order written. Nothing
    // is normalised here; BindingStore normalises chords when it compares them.
    std::vector<std::string> keys;
    // Each piece is only a view into the table's text, so its characters are copied into a string
    // of their own.
    for (auto key : std::views::split(chord, '+'))
        keys.emplace_back(key.begin(), key.end());
    // Only the keyboard fields are named; the pad keeps its default value.
    return {.source = BindingSource::keyboard,
            .actionId = std::string(actionId),
            .context = std::string(context),
            .chord = std::move(keys)};
}

// Takes a span so that tables of different lengths share one loop. Rows are added at the end, so
// the order of the calls sets the order of the list.
void appendRows(std::vector<InputBinding>& list, std::span<const Row> rows) {
    for (const auto& row : rows)
        list.push_back(keyboardBinding(row.actionId, row.chord, row.context));
}

} // namespace

// BindingStore marks all its late defaults as offered once it has seeded a list. A late default
// added there therefore needs its chord covered in these tables too, or users seeded with this
// list will not get it.
std::vector<InputBinding> defaultKeyboardBindings() {
    std::vector<InputBinding> list;
    appendRows(list, kBeforeTriggers);
    // Action names count from 1 and the key table from 0, hence n - 1: n = 5 gives
    // kerfin_trigger_5 on "q", and n = 16 ends with "v". The table's length sets the number of
    // triggers, so an added key also needs an action of that number.
    for (size_t n = 1; n <= std::size(kTriggerKeys); ++n)
        list.push_back(
            keyboardBinding("kerfin_trigger_" + std::to_string(n), kTriggerKeys[n - 1], "kerfin"));
    appendRows(list, kAfterTriggers);
    return list;
}

std::vector<InputBinding> defaultJoystickBindings() {
    std::vector<InputBinding> list;
    // The pad name is made from the same counter as the table index: n = 4 reads entry 3,
    // fx_in1_effect_cycle, and binds it to "pad4". These bindings carry a pad and no chord, and
    // all of them are global.
    for (size_t n = 1; n <= std::size(kPadActions); ++n)
        list.push_back({.source = BindingSource::joystick,
                        .actionId = std::string(kPadActions[n - 1]),
                        .context = "global",
                        .pad = "pad" + std::to_string(n)});
    return list;
}

} // namespace kr
