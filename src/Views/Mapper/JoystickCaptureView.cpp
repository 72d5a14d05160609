/*
 * Turns joystick events into a binding. take() keeps the newest pad name in detected_, and
 * captured(), caught() and saveTitle() all derive from that one field.
 */
#include "Views/Mapper/JoystickCaptureView.h"

namespace kr {

JoystickCaptureView::JoystickCaptureView(CaptureInputs inputs, QWidget* parent)
    : CaptureView(BindingSource::joystick, std::move(inputs),
                  QStringLiteral("Press a pedal button"), parent) {
    addHint(QStringLiteral("Pages cycle on-device — page 2 button B = pad5"), 6);
    refresh();
}

std::optional<InputBinding> JoystickCaptureView::captured() const {
    if (!detected_) return std::nullopt;
    return InputBinding{.source = BindingSource::joystick, .pad = detected_};
}

// Other event types return false and leave an earlier catch in place; a later joystick event
// replaces it.
bool JoystickCaptureView::take(const InputMonitor::CapturedEvent& event) {
    const auto* pad = std::get_if<InputMonitor::JoystickEvent>(&event);
    if (!pad) return false;
    detected_ = pad->pad;
    return true;
}

QString JoystickCaptureView::caught() const {
    return detected_ ? QString::fromStdString(*detected_) : QString();
}

// With "pad5" caught this gives "Remap pad5" on a conflict, else "Save as pad5".
QString JoystickCaptureView::saveTitle(bool hasConflicts) const {
    return (hasConflicts ? QStringLiteral("Remap ") : QStringLiteral("Save as ")) + caught();
}

} // namespace kr
