/*
 * Turns keyboard events into a chord binding. take() replaces the stored chord as a whole, and
 * captured() and caught() read it back.
 */
#include "Views/Mapper/KeyboardCaptureView.h"

namespace kr {

KeyboardCaptureView::KeyboardCaptureView(CaptureInputs inputs, QWidget* parent)
    : CaptureView(BindingSource::keyboard, std::move(inputs), QStringLiteral("Press any key combo"),
                  parent) {
    refresh();
}

std::optional<InputBinding> KeyboardCaptureView::captured() const {
    // An empty chord stands for nothing caught, so no separate flag is kept.
    if (chord_.empty()) return std::nullopt;
    return InputBinding{.source = BindingSource::keyboard, .chord = chord_};
}

bool KeyboardCaptureView::take(const InputMonitor::CapturedEvent& event) {
    const auto* key = std::get_if<InputMonitor::KeyboardEvent>(&event);
    if (!key) return false;
    chord_ = key->chord;
    return true;
}

// Parts "A" and "B" show as "A + B"; an empty chord gives an empty string.
QString KeyboardCaptureView::caught() const {
    QStringList parts;
    for (const std::string& part : chord_)
        parts << QString::fromStdString(part);
    return parts.join(QStringLiteral(" + "));
}

} // namespace kr
