/*
 * Builds a row of eight buttons from a table, wires each to a command, and keeps their lit flags
 * in step with the looper state. Clicks only call the actions; the buttons change when the
 * observed state does, through refresh(), which rereads all five values whichever one changed.
 */
#include "KorvalinMode/KRTransportStrip.h"

#include "KorvalinMode/KRStripButton.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "Theme/VX.h"

#include <QHBoxLayout>

namespace kr {

namespace {
constexpr int kHeight = 30;
constexpr int kSpacing = 4;

// Indexes into buttons_, so the order must match the rows of specs.
enum Button { play, rec, rew, rev, in, out, loop, ovr };
} // namespace

KRTransportStrip::KRTransportStrip(LooperState& state, Actions* actions, QWidget* parent)
    : QWidget(parent), state_(state), actions_(actions) {
    setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);

    // actions_ is checked at the click, so the strip still works as a display without it.
    const auto command = [this](void (Actions::*call)()) {
        return [this, call] {
            if (actions_) (actions_->*call)();
        };
    };
    struct Spec {
        const char* label;
        const char* key;
        QColor tint;
        std::function<void()> action;
    };
    const Spec specs[] = {
        {"PLAY", "SPACE", VX::accent, command(&Actions::playStop)},
        {"REC", "R", VX::rec, command(&Actions::recToggle)},
        {"REW", "W", VX::accent, command(&Actions::rewind)},
        {"REV", "D", VX::accent, command(&Actions::revToggle)},
        {"IN", "[", VX::accent, [this] { loopPoint(true); }},
        {"OUT", "]", VX::accent, [this] { loopPoint(false); }},
        {"LOOP", "/", VX::accent, command(&Actions::loopToggle)},
        {"OVR", "O", VX::drop, command(&Actions::toggleOverwrite)},
    };
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const Spec& spec = specs[i];
        buttons_[i] =
            new KRStripButton(QString::fromLatin1(spec.label), QString::fromLatin1(spec.key), false,
                              spec.tint, spec.action);
        // Equal stretch, with the buttons' ignored width hints, keeps the columns steady when PLAY
        // becomes STOP.
        layout->addWidget(buttons_[i], 1);
    }

    const auto on = [this](const auto& observable) {
        subscriptions_.push_back(observable.subscribe([this](const auto&) { refresh(); }));
    };
    on(state_.isPlaying);
    on(state_.isRecording);
    on(state_.tapeDir);
    on(state_.loopActive);
    on(state_.overwriteMode);
    // The buttons start unlit and labelled PLAY; this catches up with a state already running.
    refresh();
}

KRTransportStrip::~KRTransportStrip() = default;

void KRTransportStrip::refresh() {
    // REW, IN and OUT are not set here: they light only while held.
    const bool playing = state_.isPlaying;
    buttons_[play]->setLabel(playing ? QStringLiteral("STOP") : QStringLiteral("PLAY"));
    buttons_[play]->setOn(playing);
    buttons_[rec]->setOn(state_.isRecording);
    buttons_[rev]->setOn(state_.tapeDir == TapeDirection::reverse);
    buttons_[loop]->setOn(state_.loopActive);
    buttons_[ovr]->setOn(state_.overwriteMode);
}

void KRTransportStrip::loopPoint(bool inPoint) {
    // Tested at each click, since a session operation can begin after the strip is built.
    if (!actions_ || actions_->sessionOperationRunning()) return;
    if (inPoint)
        actions_->loopSetIn();
    else
        actions_->loopSetOut();
}

} // namespace kr
