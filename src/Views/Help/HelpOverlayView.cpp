/*
 * Builds the looper's guide from constant text tables: columns() groups the tables into titled
 * sections for a look, and rebuild() turns them into HelpSection widgets in three side-by-side
 * layouts inside the scroll area. The constructor makes the scroll area first, then subscribes to
 * the stored look, then builds once by hand; later builds come from the subscription. The look is
 * read afresh in each build and each paint, so rows, colours and panel follow the same setting.
 * sections_ holds plain pointers into the current content, and a rebuild replaces them all.
 */
#include "Views/Help/HelpOverlayView.h"

#include "Platform/Qt/TiedSubscription.h"
#include "State/UIPrefKey.h"
#include "Theme/VX.h"
#include "Views/Controls/VerticalScrollArea.h"
#include "Views/Help/HelpPanel.h"
#include "Views/Help/HelpSection.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kr {

namespace {

// The factory keys, not the user's bindings: the first section says so.
constexpr HelpOverlayView::Row kHelp[] = {
    {"⇧/", "Open / close this guide; Esc closes it"},
    {"Defaults", "Keys below use default bindings; Input Mapping shows your edits"},
    {"While open", "Close this guide before using performance keys"},
};
// The tables last for the whole run of the program, so the spans and string views that columns()
// hands out stay valid without copying. A new row here needs no other change; a new table must
// also be entered in columns().
constexpr HelpOverlayView::Row kTransport[] = {
    {"Space", "Play / Stop"},
    {"R", "Record — layers audio onto tape"},
    {"W", "Rewind — to loop start or tape start"},
    {"D", "Reverse tape direction"},
    {"⇧[", "Toggle half speed (0.5× / normal)"},
    {"⇧]", "Toggle double speed (2× / normal)"},
    {"Tab", "Punch record — hold to record; release ends recording started by Tab"},
    {"O", "Overwrite — destructive record, replaces tape"},
};
constexpr HelpOverlayView::Row kTapeOps[] = {
    {"Y", "Chew — halve ref window, pick half under head"},
    {"H", "Eat — copy current pane into next frame"},
    {"F", "Flatten — burn ref mapping into tape"},
    {"G", "Ref Extend — copy ref/loop to end, extend loop"},
    {"P", "Pop — exit ref window"},
    {"⇧←→", "Slip ref window position"},
    {"⌘⇧←→", "Slip cell ref offset"},
};
// The last row names F from the tape table as its equal, so a change to either entry has to be
// carried over to the other.
constexpr HelpOverlayView::Row kLoop[] = {
    {"[", "Set loop in at playhead"},
    {"]", "Set loop out at playhead"},
    {"/", "Toggle loop — recording past the end? / grows the loop to here"},
    {"=", "×2 divisions (finer grid)"},
    {"-", "÷2 divisions (coarser grid)"},
    {"⇧=", "Flatten (same as F)"},
};
constexpr HelpOverlayView::Row kTracks[] = {
    {"↑↓", "Select track"},
    {"⌘↓", "Insert new track below"},
    {"⌘↑", "Insert new track above"},
    {"⇧↑", "Merge into track above · animated"},
    {"⇧↓", "Merge with track below · animated"},
    {"Merging", "UI stays responsive; audio pauses briefly while tracks combine"},
    {"⌥↑", "Copy track upward"},
    {"⌥↓", "Copy track downward"},
    {"M", "Mute / unmute active track"},
};
constexpr HelpOverlayView::Row kABSides[] = {
    {"1", "Switch active track to side A"}, {"2", "Switch active track to side B"},
    {"!", "Set cell ref source to A (⇧1)"}, {"@", "Set cell ref source to B (⇧2)"},
    {"~", "Cycle cell ref source"},
};
constexpr HelpOverlayView::Row kAudio[] = {
    {"Startup", "Session loads first; inputs connect independently in the background"},
    {"← →", "Step input pan (7 positions, wraps)"},
    {"C", "Clear the active track side; loop points stay"},
    {"E", "Export loop/tape as WAV to disk"},
    {"T", "Export to Kerfin (chop/resample)"},
};
constexpr HelpOverlayView::Row kSessions[] = {
    {"Loop preview",
     "Checkbox at the library bottom repeats preview playback; remembered across launches"},
    {"Waveform", "Triangles brighten at cursor hits, then fade at the main view’s rate"},
    {"Spectrum", "Behind each waveform: low frequencies below, high frequencies above"},
    {" > KERFIN", "Expand a saved session, then send its full mix into Kerfin"},
    {"Current", "Highlighted in the library; unsaved takes have their own current row"},
    {"▶ / Ⅱ", "Play or pause a saved session; click its waveform to seek"},
    {"Trash", "Confirm deletion; saved audio moves to the Trash"},
    {"Panel icons", "Collapse or reopen Library and Inputs"},
    {"蔵 / L", "Open the library: COLLECTIONS keeps sessions, KORVALIN shows shared audio, FOLDERS "
               "remembers audio folders"},
    {"+ / ⌘N", "Keep the current session, then start fresh; empty sessions are not filed"},
    {"Snapshot", "Take a snapshot to keep all tracks, both sides, loop points and mix settings "
                 "without starting over"},
    {"Restore", "Click a collection card, then RESTORE; your current take is kept first"},
    {"Rename / Trash", "Rename in place; Move to Trash stays recoverable in the Trash"},
};
constexpr HelpOverlayView::Row kSkyrra[] = {
    {"Broadcast", "Audio → Broadcast Output · Skyrra sends your stereo mix to nearby listeners."},
    {"Status", "See listeners in Audio. Allow Local Network access for nearby devices. LAN audio "
               "is unencrypted."},
};
constexpr HelpOverlayView::Row kInputRouting[] = {
    {"⌘⇧R", "Side panel — mix several devices together"},
    {"+ DEVICE", "Enable several inputs; each remembers its mix and pairs"},
    {"Meter", "Live input before mute and volume; −60 to 0 dB"},
    {"MONO", "Choose a second channel on the same device to make a stereo pair"},
    {"PAIR", "Split back to mono; BAL balances L/R, VOL sets both levels"},
    {"Reconnect", "Saved devices and pairs return; disconnected inputs stay silent"},
    {"M / S", "Mute or solo a channel (⌥ solo = only this one)"},
    {"PAN / VOL", "Pan and level per channel, double-click resets"},
    {"+ SCENE", "At the top: save all devices, pairs and mixes; click to recall the setup"},
    {"•", "Mix changed since the scene — right-click to save"},
    {"Stereo", "The Inputs panel preserves stereo pairs in the record mix"},
    {"Sum", "Goes to the input gain, pan and FX, then the tape"},
};
// L and ⌘N are also described in the sessions table; keep the two places in step.
constexpr HelpOverlayView::Row kWindows[] = {
    {"F1", "Korvalin"},
    {"F2", "Kerfin"},
    {"F3", "Mixer"},
    {"F4", "Minimap"},
    {"F8", "FX Loops"},
    {"F10", "Halcyx"},
    {"F11", "Shapes — wave curves for the Legacy look"},
    {"L", "Library panel — sessions, shared clips and folders"},
    {"+  ⌘N", "Keep this session in COLLECTIONS, then start a new one"},
};
constexpr HelpOverlayView::Row kMode[] = {
    {"Window › Mode", "Legacy or Korvalin — remembered between launches"},
    {"B", "Transport strip along the bottom (Korvalin mode)"},
    {"Tape pointer", "Broad, shallow half-gem over tape; takes the hovered track’s color"},
    {"Pointer", "A slow-turning, dithered pyramid morphs into a precise cursor over controls, "
                "trailing fading sparks. Reduce Motion stops idle rotation and sparks."},
    {"◆", "The cursor gem sits on the lane you'll write into, spins faster while recording"},
    {"/kr/action/<id>", "OSC: fire any action by its Input Mapping id"},
};
constexpr HelpOverlayView::Row kMouse[] = {
    {"Click", "Put the cursor there (Korvalin mode: also picks that lane)"},
    {"Drag", "Grab the tape and scrub (Korvalin mode, not while recording)"},
    {"⇧ Click", "Set loop in"},
    {"⌘ Click", "Set loop out"},
    {"⌥ Click", "Toggle loop"},
};
// The two status tables are alternatives: columns() puts one of them under the STATUS title,
// depending on the look. They need not have the same number of rows.
constexpr HelpOverlayView::Row kStatusLegacy[] = {
    {"REC", "Recording to tape"},       {"PLAY/STOP", "Transport state"},
    {"FWD/REV", "Tape direction"},      {"0.5x/2x", "Playback speed"},
    {"BPM", "Tempo from loop length"},  {"T1A/2", "Track / side / count"},
    {"REF", "Reference window active"}, {"OVR", "Overwrite mode"},
};
constexpr HelpOverlayView::Row kStatusKorvalin[] = {
    {"● REC", "Recording — the lane you write into turns red"},
    {"▶ / ■", "Playing / stopped"},
    {"REV", "Tape running backwards"},
    {"½× / 2×", "Playback speed"},
    {"LOOP · OVR · REF", "Loop on, overwrite on, ref window on"},
    {"Lanes", "Triangles flash as the cursor passes, then fade; lane backgrounds stay dark"},
    {"Pips", "Input pan — the lit pip is where ← → put you"},
    {"2A / 3", "Active track, side, and how many tracks"},
    {"BPM", "Tempo from the loop length"},
    {"KORVALIN", "Shines with the output — click for About, build and links"},
};

constexpr int kColumnSpacing = 20;
constexpr int kSectionSpacing = 8;
constexpr double kTitleSize = 9;
constexpr double kRowSize = 8;
// The least width of the key slot. With the gap of 6, the description starts at 42 for keys up to
// 36 wide; a key 60 wide moves its own description to 66.
constexpr int kKeyWidth = 36;
constexpr int kKeyGap = 6;

using HelpPanel::grey;

// The colour of a section's title. The Korvalin look uses one accent for all titles; otherwise the
// title is looked up by exact text, so renaming a section in columns() without renaming it here
// drops its colour to the grey at the end.
QColor sColor(std::string_view title, UIMode look) {
    if (look == UIMode::korvalin) return VX::accentHi;
    struct Tint {
        std::string_view title;
        QColor color;
    };
    // Built once, on the first call that gets this far, and kept for later rebuilds.
    static const Tint tints[] = {
        {"TRANSPORT", QColor::fromRgbF(0.2f, 0.85f, 0.3f)},
        {"TAPE OPS", QColor::fromRgbF(0.4f, 0.75f, 1.0f)},
        {"LOOP", QColor::fromRgbF(0.5f, 0.8f, 0.6f)},
        {"AUDIO", QColor::fromRgbF(0.9f, 0.6f, 0.3f)},
        {"TRACKS", QColor::fromRgbF(0.7f, 0.6f, 1.0f)},
        {"A/B SIDES", QColor::fromRgbF(0.7f, 0.4f, 0.9f)},
        {"MOUSE", QColor::fromRgbF(0.75f, 0.5f, 0.9f)},
        {"WINDOWS", QColor::fromRgbF(0.6f, 0.7f, 0.9f)},
        {"MODE", QColor::fromRgbF(0.49f, 0.72f, 1.0f)},
        {"INPUT ROUTING", QColor::fromRgbF(0.8f, 0.4f, 0.5f)},
    };
    for (const Tint& tint : tints)
        if (tint.title == title) return tint.color;
    // HELP, SESSIONS, SKYRRA and STATUS have no entry above and end up here.
    return grey(0.6f);
}

} // namespace

// Needs no widget, so the content of the guide can be examined without building it. The outer
// order is left to right, the inner order top to bottom, and rebuild() keeps both.
HelpOverlayView::Columns HelpOverlayView::columns(UIMode look) {
    // The tables have 8 and 10 rows and are therefore arrays of different types; converting the
    // first to a span gives the two branches a common type.
    const std::span<const Row> status =
        look == UIMode::legacy ? std::span<const Row>(kStatusLegacy) : kStatusKorvalin;
    return {{
        {{"HELP", kHelp}, {"TRANSPORT", kTransport}, {"TAPE OPS", kTapeOps}, {"LOOP", kLoop}},
        {{"TRACKS", kTracks},
         {"A/B SIDES", kABSides},
         {"AUDIO", kAudio},
         {"SESSIONS", kSessions},
         {"SKYRRA", kSkyrra},
         {"INPUT ROUTING", kInputRouting}},
        {{"WINDOWS", kWindows}, {"MODE", kMode}, {"MOUSE", kMouse}, {"STATUS", status}},
    }};
}

HelpOverlayView::HelpOverlayView(QWidget* parent)
    : QWidget(parent), look_(UIPrefKey::kUIMode, std::string(rawValue(UIMode::korvalin))) {
    auto* padding = new QVBoxLayout(this);
    padding->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    scroll_ = new VerticalScrollArea(this);
    // Narrower than its three columns, the guide scrolls sideways too.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    padding->addWidget(scroll_);
    // The value passed in is ignored, because rebuild() asks UIPrefKey for the current mode
    // itself.
    tieSubscription(*this, look_.subscribe([this](const std::string&) { rebuild(); }));
    // The first build needs scroll_ in place, since it ends by handing the content over to it.
    rebuild();
}

// Replaces the whole content instead of recolouring it, because the look changes the STATUS rows
// as well as the colours. Pointers that a caller took from sections() earlier dangle afterwards:
// the old widgets are deleted when the scroll area takes the new content.
void HelpOverlayView::rebuild() {
    const UIMode look = UIPrefKey::currentMode();
    const HelpRow::Style style{kRowSize, kKeyWidth, kKeyGap,
                               look == UIMode::legacy ? grey(0.5f) : VX::muted, grey(0.68f)};
    // Made without a parent; setContent() below gives it to the scroll area, which then owns it.
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kColumnSpacing);
    // Emptied before the old sections are deleted, so the list does not keep pointers to dead
    // widgets.
    sections_.clear();
    for (const auto& sections : columns(look)) {
        auto* column = new QVBoxLayout;
        column->setSpacing(kSectionSpacing);
        for (const Section& section : sections) {
            // The entries only view the table texts. They can go at the end of this turn because
            // HelpSection converts them to QString in its constructor.
            std::vector<HelpSection::Entry> entries;
            for (const Row& r : section.rows)
                entries.emplace_back(r.key, r.description);
            // The section has no parent yet, nor has its column a widget. Adding the column to the
            // row, which belongs to the content, makes the content the parent of the sections.
            sections_.push_back(new HelpSection(section.title, sColor(section.title, look),
                                                kTitleSize, entries, style));
            column->addWidget(sections_.back());
        }
        // The stretch takes the spare height, so a column shorter than its neighbours keeps its
        // sections together at the top.
        column->addStretch(1);
        // Equal factors share out the width evenly, as far as the minimum widths of the columns
        // allow.
        row->addLayout(column, 1);
    }
    // Comes after the layout is filled: QScrollArea expects the widget's layout to be in place
    // before it receives the widget.
    scroll_->setContent(content);
    // The panel behind the scroll area is painted by this widget and depends on the look too, so
    // it has to be redrawn along with the new content.
    update();
}

// Paints only the panel; the rows are child widgets above it, and the scroll area between them has
// no fill to hide it. The colour given here counts in the Korvalin look alone, as the legacy card
// has its own fill.
void HelpOverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    HelpPanel::paint(painter, rect(), VX::withOpacity(VX::surface, 0.97));
}

} // namespace kr
