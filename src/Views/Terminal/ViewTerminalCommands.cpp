/*
 * Holds the terminal's command table and runs the lines typed into it. A line is echoed and put
 * into the history, then split into words, the first of which picks the command. Listing, status,
 * clearing and closing are handled directly in execute; the tuning commands go through
 * tuningChange, which checks the argument and returns a function that makes the change. Only when
 * that succeeds is the tuning changed, persisted and shown as a status line. A new tuning command
 * needs both a table row and a branch in tuningChange.
 */
#include "Platform/Text/DecimalText.h"
#include "Views/Terminal/ViewTerminalView.h"

#include <QApplication>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <expected>

namespace kr {

// clang-format off
const std::array<TerminalCommand, 11> ViewTerminalView::commands{{
    {"ls",            "ls",                            "list commands"},
    {"status",        "status",                        "show current tuning values"},
    {"px_quantize",   "px_quantize <int>",             "set block quantize for view rendering"},
    {"meter_width",   "meter_width <int>",             "set meter/caret width"},
    {"mixer_grid",    "mixer_grid <int>",              "set mixer visualizer grid"},
    {"half_waveform", "half_waveform <on|off>",        "set half waveform drawing mode"},
    {"waveform_mode", "waveform_mode <full|half>",     "set waveform draw mode"},
    {"preset",        "preset <tight|classic|chunky>", "apply tuning preset"},
    {"wave_floor",    "wave_floor <db>",               "set waveform draw floor in dB (e.g. -35)"},
    {"clear",         "clear",                         "clear terminal output"},
    {"q",             "q",                             "close Halcyx window"},
}};
// clang-format on

namespace {

// Goes through QString so that text beyond ASCII is lowered by character, not by byte.
std::string lowered(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// The line split at runs of white space (Unicode's, as trimming uses).
std::vector<std::string> tokens(const QString& line) {
    // simplified() trims the line and turns each run of white space into one space, so "  preset
    // tight " gives "preset" and "tight".
    std::vector<std::string> words;
    for (const QString& word : line.simplified().split(' ', Qt::SkipEmptyParts))
        words.push_back(word.toStdString());
    return words;
}

// Compares exactly, so the caller lowers the word first; none means it is neither on nor off.
std::optional<bool> switchArg(const std::string& word) {
    if (word == "on" || word == "true" || word == "1") return true;
    if (word == "off" || word == "false" || word == "0") return false;
    return std::nullopt;
}

std::optional<ViewTuningState::Preset> presetArg(const std::string& word) {
    if (word == "tight") return ViewTuningState::Preset::tight;
    if (word == "classic") return ViewTuningState::Preset::classic;
    if (word == "chunky") return ViewTuningState::Preset::chunky;
    return std::nullopt;
}

// What a tuning command changes, or the message that answers a bad argument.
using Change = std::function<void(ViewTuningState&)>;
using Outcome = std::expected<Change, std::string>;

// Returns the error half alone, which converts to the result type of tuningChange and lets a
// branch return it directly.
std::unexpected<std::string> usage(const char* text) {
    return std::unexpected(std::string("usage: ") + text);
}

// Has three outcomes: none when the word is no tuning command, an error message when its argument
// is bad, or a change to apply. It alters nothing itself, so a rejected argument leaves the tuning
// untouched.
std::optional<Outcome> tuningChange(const std::string& word, const std::vector<std::string>& args) {
    const std::optional<std::string> arg = args.size() > 1 ? std::optional(args[1]) : std::nullopt;
    // Parsed once for the three commands that take an integer; the others ignore it. A missing
    // word and one that is no integer both give none.
    const auto integer = ViewTerminalView::intArg(args, 1);
    if (word == "px_quantize") {
        if (!integer) return usage("px_quantize <int>");
        // The lower limit is shared, the upper ones differ: 40 sets both blocks to 32 and the
        // meter to 24, 28 sets 28 and 24, and 0 sets all three to 1.
        const int64_t v = std::max<int64_t>(*integer, 1);
        return Outcome{[v](ViewTuningState& t) {
            t.kerfinBlockX = std::min<int64_t>(v, 32);
            t.kerfinBlockY = std::min<int64_t>(v, 32);
            t.kerfinMeterWidth = std::min<int64_t>(v, 24);
        }};
    }
    if (word == "meter_width") {
        if (!integer) return usage("meter_width <int>");
        // Out-of-range numbers are pulled to the nearest limit rather than refused, so 100 sets
        // 24.
        return Outcome{[n = std::clamp<int64_t>(*integer, 1, 24)](ViewTuningState& t) {
            t.kerfinMeterWidth = n;
        }};
    }
    if (word == "mixer_grid") {
        if (!integer) return usage("mixer_grid <int>");
        return Outcome{
            [n = std::clamp<int64_t>(*integer, 16, 512)](ViewTuningState& t) { t.mixerGrid = n; }};
    }
    if (word == "half_waveform") {
        // A missing argument and an unknown word both end in the usage message.
        const auto on = arg ? switchArg(lowered(*arg)) : std::nullopt;
        if (!on) return usage("half_waveform <on|off>");
        return Outcome{[on = *on](ViewTuningState& t) { t.halfWaveform = on; }};
    }
    if (word == "waveform_mode") {
        const std::string mode = arg ? lowered(*arg) : "";
        if (mode != "full" && mode != "half") return usage("waveform_mode <full|half>");
        // Writes the same field as half_waveform, so the two commands override each other.
        return Outcome{[half = mode == "half"](ViewTuningState& t) { t.halfWaveform = half; }};
    }
    if (word == "preset") {
        if (!arg) return usage("preset <tight|classic|chunky>");
        const auto preset = presetArg(lowered(*arg));
        // The message repeats the word as typed, not the lowered one used for the lookup.
        if (!preset) return std::unexpected("unknown preset: " + *arg);
        return Outcome{[preset = *preset](ViewTuningState& t) { t.applyPreset(preset); }};
    }
    if (word == "wave_floor") {
        const auto db = arg ? cNumber(*arg) : std::nullopt;
        if (!db) return usage("wave_floor <db>  (e.g. wave_floor -35)");
        // The limit is applied here, before the change is built, so the function stores a value
        // already in range.
        return Outcome{[db = ViewTuningState::limitedFloorDb(*db)](ViewTuningState& t) {
            t.waveformFloorDb = db;
        }};
    }
    return std::nullopt;
}

} // namespace

void ViewTerminalView::execute(const std::string& line, TerminalState& state,
                               ViewTuningState& tuning, const Persist& persist) {
    const QString trimmed = QString::fromStdString(line).trimmed();
    // Echo and history come before the command is looked up, so a mistyped line can be recalled
    // and corrected. An empty line still echoes the prompt but is kept out of the history.
    state.append(kPrompt + trimmed.toStdString());
    state.pushHistory(trimmed.toStdString());
    state.command = "";
    if (trimmed.isEmpty()) return;

    const std::vector<std::string> args = tokens(trimmed);
    // front() relies on the return above: a line that is not empty after trimming has at least one
    // word.
    const std::string word = lowered(args.front());
    // "help", like "quit" and "exit" below, is an alias without a table row, so it is neither
    // listed nor completed.
    if (word == "ls" || word == "help") {
        for (const auto& row : commands)
            state.append(row.usage + "  -  " + row.desc);
    } else if (word == "status") {
        state.append(statusLine(tuning));
    } else if (word == "clear") {
        // Removes the echo of this command as well, since that was appended before.
        state.output = std::vector<std::string>{};
    } else if (word == "q" || word == "quit" || word == "exit") {
        // There may be no active window, for instance when another application has the focus; then
        // nothing closes.
        if (QWidget* window = QApplication::activeWindow()) window->close();
    } else if (auto outcome = tuningChange(word, args)) {
        // The outer optional says whether the word is a tuning command, the inner expected whether
        // its argument was good. Returning here skips both the change and persist.
        if (!outcome->has_value()) {
            state.append(outcome->error());
            return;
        }
        // Equal values are not written; the tuning is stored and shown all the same.
        (**outcome)(tuning);
        // Runs after the change, so the callback finds the new values; it may be empty.
        if (persist) persist();
        state.append(statusLine(tuning));
    } else {
        state.append("unknown command: " + word + ". try `ls`");
    }
}

// Reads the stored values, so after a command it shows what the limits left: "px_quantize 40"
// reports blockx=32 and meter=24.
std::string ViewTerminalView::statusLine(const ViewTuningState& tuning) {
    return "blockx=" + std::to_string(tuning.kerfinBlockX.get()) +
           " blocky=" + std::to_string(tuning.kerfinBlockY.get()) +
           " meter=" + std::to_string(tuning.kerfinMeterWidth.get()) +
           " grid=" + std::to_string(tuning.mixerGrid.get()) +
           " waveform=" + (tuning.halfWaveform ? "half" : "full") +
           " floor=" + decimalText(tuning.waveformFloorDb) + "dB";
}

std::optional<int64_t> ViewTerminalView::intArg(const std::vector<std::string>& tokens,
                                                size_t index) {
    // Lets callers ask for an argument that was not typed; index 0 is the command word itself.
    if (index >= tokens.size()) return std::nullopt;
    return decimalInteger(tokens[index]);
}

} // namespace kr
