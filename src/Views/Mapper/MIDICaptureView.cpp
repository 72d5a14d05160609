/*
 * Turns MIDI events into a binding for one channel or for any. take() stores the message as it
 * arrived, and the tick box only changes what captured() makes of it. Either can therefore come
 * first, and the tick can be changed after the catch.
 */
#include "Views/Mapper/MIDICaptureView.h"

#include "Views/Controls/MapperStyle.h"
#include "Views/Mapper/CaptureConflicts.h"

#include <QCheckBox>

namespace kr {

MIDICaptureView::MIDICaptureView(CaptureInputs inputs, QWidget* parent)
    : CaptureView(BindingSource::midi, std::move(inputs),
                  QStringLiteral("Press a button or move a knob"), parent) {
    tick_ = new QCheckBox(QStringLiteral("Match any channel"), this);
    tick_->setFont(ToolkitStyle::caption());
    setTextColor(*tick_, ToolkitStyle::secondary);
    // The tick box's signal is the one place that writes matchAnyChannel_, which keeps the flag
    // and the visible tick in step.
    QObject::connect(tick_, &QCheckBox::toggled, this, [this](bool on) {
        matchAnyChannel_ = on;
        refresh();
    });
    addControl(tick_);
    addHint(QStringLiteral("Knobs / faders bind to their CC#. Buttons bind to note or CC."), 4);
    refresh();
}

void MIDICaptureView::setMatchAnyChannel(bool on) {
    // Going through the box lets toggled update the flag and refresh; setting the state it already
    // has emits nothing.
    tick_->setChecked(on);
}

std::optional<InputBinding> MIDICaptureView::captured() const {
    if (!detected_) return std::nullopt;
    return InputBinding{.source = BindingSource::midi,
                        .midiKind = detected_->kind,
                        .midiNumber = detected_->number,
                        .midiChannel =
                            matchAnyChannel_ ? CaptureConflicts::kAnyChannel : detected_->channel};
}

bool MIDICaptureView::take(const InputMonitor::CapturedEvent& event) {
    const auto* message = std::get_if<InputMonitor::MIDIEvent>(&event);
    if (!message) return false;
    detected_ = Message{message->kind, message->number, message->channel};
    return true;
}

// The caught channel shows even when any channel is to match.
QString MIDICaptureView::caught() const {
    if (!detected_) return {};
    return QString::fromStdString(
        CaptureConflicts::display(detected_->kind, detected_->number, detected_->channel));
}

} // namespace kr
