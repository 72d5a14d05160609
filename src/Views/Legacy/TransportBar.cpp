/*
 * Builds the buttons from one table, ties each to a command, and keeps their highlights and
 * positions in step with the looper state and the width. A change to an observed value runs
 * refresh, which reads all the shown state again. The geometry starts from the buttons' own sizes:
 * groupWidth and oneRowWidth decide between one row and two, layOut places the three groups, and
 * heightForWidth tells the parent's layout what height that takes. The constructor must create the
 * buttons before it calls refresh and layOut, as both use the button pointers without a null test.
 */
#include "Views/Legacy/TransportBar.h"

#include "Platform/Qt/TiedSubscription.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "Views/Controls/LooperButton.h"

#include <QEvent>
#include <algorithm>

namespace kr {

namespace {

constexpr double kHeight = 28;
constexpr double kFontSize = 11;
constexpr int kSpacing = 6;
constexpr int kFixedGap = 10;
constexpr int kRowGap = 4;

// The buttons in their order along the bar.
enum Button : int {
    play,
    rec,
    rew,
    rev,
    clear,
    in,
    out,
    loop,
    ovr,
    chew,
    flat,
    eat,
    pop,
    multiply,
    divide,
    half,
    twice,
    saveToDisk,
    exportToKerfin,
    buttonCount
};
// The enumerators index buttons_, so a new button needs an enumerator, a row in specs and a higher
// kButtonCount together.
static_assert(buttonCount == TransportBar::kButtonCount);

// The groups' first buttons, and the button after the mirror group's gap.
constexpr int kMirrorFirst = ovr;
constexpr int kExportFirst = saveToDisk;
constexpr int kAfterMirrorGap = half;

} // namespace

TransportBar::TransportBar(LooperState& state, Actions* actions,
                           std::function<void()> onExportToKerfin,
                           std::function<void()> onSaveToDisk, QWidget* parent)
    : QWidget(parent), state_(state), actions_(actions) {
    // Wraps a member function of Actions; the pointer is tested at each press, not when the button
    // is built.
    const auto command = [this](void (Actions::*call)()) {
        return [this, call] {
            if (actions_) (actions_->*call)();
        };
    };
    // Calling an empty std::function throws, so the wrapper tests it first.
    const auto callback = [](std::function<void()> call) {
        return [call = std::move(call)] {
            if (call) call();
        };
    };
    struct Spec {
        Button button;
        const char* label;
        const char* hint;
        double width;
        std::function<void()> action;
    };
    // The button field picks the slot, so the order of the rows does not decide the place on the
    // bar. A row left out still compiles: it becomes a second play entry with null texts, and the
    // slot of the missing button stays null.
    const Spec specs[kButtonCount] = {
        {play, "PLAY", "SPACE", 55, command(&Actions::playStop)},
        {rec, "REC", "R", 55, command(&Actions::recToggle)},
        {rew, "REW", "W", 55, command(&Actions::rewind)},
        {rev, "REV", "D", 55, command(&Actions::revToggle)},
        {clear, "CLEAR", "C", 55, command(&Actions::clear)},
        {in, "IN", "[", 40, [this] { loopPoint(true); }},
        {out, "OUT", "]", 45, [this] { loopPoint(false); }},
        {loop, "LOOP", "/", 50, command(&Actions::loopToggle)},
        {ovr, "OVR", "O", 42, command(&Actions::toggleOverwrite)},
        {chew, "CHEW", "Y", 46, command(&Actions::chew)},
        {flat, "FLAT", "F", 42, command(&Actions::flatten)},
        {eat, "EAT", "H", 40, command(&Actions::eat)},
        {pop, "POP", "P", 40, command(&Actions::popReference)},
        {multiply, "\u00d72", "=", 32, command(&Actions::multiplyDivisions)},
        {divide, "\u00f72", "-", 32, command(&Actions::divideDivisions)},
        // The speeds' own keys: F and G belong to flatten and ref extend.
        {half, "0.5x", "\u21e7[", 45, command(&Actions::speedHalf)},
        {twice, "2x", "\u21e7]", 40, command(&Actions::speedDouble)},
        {saveToDisk, "Export", "E / Cmd+S", 52, callback(std::move(onSaveToDisk))},
        {exportToKerfin, "^", "T", 28, callback(std::move(onExportToKerfin))},
    };
    for (const Spec& spec : specs) {
        buttons_[spec.button] =
            new LooperButton(QString::fromUtf8(spec.label), false, QString::fromUtf8(spec.hint),
                             spec.width, kHeight, kFontSize, spec.action, this);
    }

    // The callback captures this widget, so the subscription is tied to it. The new value is
    // ignored because refresh reads the state itself.
    const auto on = [this](const auto& observable) {
        tieSubscription(*this, observable.subscribe([this](const auto&) { refresh(); }));
    };
    on(state_.isPlaying);
    on(state_.isRecording);
    on(state_.tapeDir);
    on(state_.loopActive);
    on(state_.overwriteMode);
    on(state_.refOn);
    on(state_.tapeSpeed);
    refresh();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layOut();
}

void TransportBar::refresh() {
    const bool playing = state_.isPlaying;
    buttons_[play]->setLabel(playing ? QStringLiteral("STOP") : QStringLiteral("PLAY"));
    buttons_[play]->setActive(playing);
    buttons_[rec]->setActive(state_.isRecording);
    buttons_[rev]->setActive(state_.tapeDir == TapeDirection::reverse);
    buttons_[loop]->setActive(state_.loopActive);
    buttons_[ovr]->setActive(state_.overwriteMode);
    buttons_[chew]->setActive(state_.refOn);
    // Any speed other than half and doubled leaves both speed buttons unlit.
    buttons_[half]->setActive(state_.tapeSpeed == TapeSpeed::half);
    buttons_[twice]->setActive(state_.tapeSpeed == TapeSpeed::doubled);
}

// Unlike the plain commands in the table, the two loop points are also refused while a session
// operation runs.
void TransportBar::loopPoint(bool inPoint) {
    // The flag is read in a lock section of its own; nothing is held after it.
    if (!actions_ || actions_->sessionOperationRunning()) return;
    if (inPoint)
        actions_->loopSetIn();
    else
        actions_->loopSetOut();
}

int TransportBar::rowHeight() const {
    int height = 0;
    for (const LooperButton* button : buttons_)
        height = std::max(height, button->height());
    return height;
}

// Adds the buttons of [first, last) and 6 between neighbours. Before the button at kAfterMirrorGap
// come 16 more (10 + 6), so it stands 22 from the one before it. place must advance by the same
// amounts, or the one-row test would no longer match the positions.
int TransportBar::groupWidth(int first, int last) const {
    int width = 0;
    for (int i = first; i < last; ++i) {
        if (i > first) width += kSpacing;
        if (i == kAfterMirrorGap && i > first) width += kFixedGap + kSpacing;
        width += buttons_[i]->width();
    }
    return width;
}

int TransportBar::oneRowWidth() const {
    // Transport, fixed gap, mirror, flexible gap (down to nothing), export:
    // five items, four spacings.
    return groupWidth(0, kMirrorFirst) + kFixedGap + groupWidth(kMirrorFirst, kExportFirst) +
           groupWidth(kExportFirst, kButtonCount) + 4 * kSpacing;
}

int TransportBar::place(int first, int last, int x, int y) const {
    const int row = rowHeight();
    for (int i = first; i < last; ++i) {
        if (i == kAfterMirrorGap && i > first) x += kFixedGap + kSpacing;
        LooperButton* button = buttons_[i];
        button->move(x, y + (row - button->height()) / 2);
        x += button->width() + kSpacing;
    }
    // The loop leaves x one spacing past the last button; taking it off gives the right edge.
    return x - kSpacing;
}

// Works from the width it is given, not the widget's own, since a layout may ask about widths it
// has not applied yet. With a tallest button of 28 the answer is 28 or 60 (2 * 28 + 4).
int TransportBar::heightForWidth(int width) const {
    const int row = rowHeight();
    return width >= oneRowWidth() ? row : 2 * row + kRowGap;
}

QSize TransportBar::sizeHint() const {
    return {oneRowWidth(), rowHeight()};
}

QSize TransportBar::minimumSizeHint() const {
    // Two rows: the first group, then the mirror and export groups side by side.
    const int secondRow = groupWidth(kMirrorFirst, kExportFirst) + 2 * kSpacing +
                          groupWidth(kExportFirst, kButtonCount);
    return {std::max(groupWidth(0, kMirrorFirst), secondRow), heightForWidth(width())};
}

void TransportBar::layOut() {
    const bool oneRow = width() >= oneRowWidth();
    const int exportWidth = groupWidth(kExportFirst, kButtonCount);
    int mirrorX = 0, mirrorY = rowHeight() + kRowGap;
    if (oneRow) {
        // The gap has a spacing on both sides, the same terms that oneRowWidth counts, so the two
        // must change together.
        mirrorX = groupWidth(0, kMirrorFirst) + kSpacing + kFixedGap + kSpacing;
        mirrorY = 0;
    }
    place(0, kMirrorFirst, 0, 0);
    const int mirrorEnd = place(kMirrorFirst, kExportFirst, mirrorX, mirrorY);
    // Export sits at the right edge but keeps at least two spacings from the mirror group. At
    // exactly oneRowWidth both values are equal, so nothing overlaps at the switch.
    place(kExportFirst, kButtonCount, std::max(width() - exportWidth, mirrorEnd + 2 * kSpacing),
          mirrorY);
    // The parent is asked for new geometry only when the row count flips, so a resize within one
    // arrangement does not set off another layout pass.
    if (oneRow != oneRow_) {
        oneRow_ = oneRow;
        updateGeometry();
    }
}

bool TransportBar::event(QEvent* event) {
    // A button that changes its size with the look asks for a new layout.
    if (event->type() == QEvent::LayoutRequest) {
        // layOut reports only a changed row count, yet a button's new size also alters the size
        // hints, so updateGeometry follows in either case.
        layOut();
        updateGeometry();
    }
    return QWidget::event(event);
}

void TransportBar::resizeEvent(QResizeEvent*) {
    layOut();
}

} // namespace kr
