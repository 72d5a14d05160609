/*
 * Makes an OSC binding from a received message or from a typed path. path() chooses between the
 * two and captured() wraps its result, while caught() shows only a received address.
 */
#include "Views/Mapper/OSCCaptureView.h"

#include "Views/Controls/MapperStyle.h"
#include "Views/Mapper/MapperField.h"

namespace kr {

OSCCaptureView::OSCCaptureView(CaptureInputs inputs, QWidget* parent)
    : CaptureView(BindingSource::osc, std::move(inputs),
                  QStringLiteral("Send any OSC message, or type the path"), parent) {
    setCaughtFont(mapperFont(18, VXWeight::semibold, FontDesign::monospaced), 28);
    // The accent comes from the base's stored inputs because the parameter has been moved from;
    // this-> is needed as the parameter hides the method's name.
    manual_ = new MapperField(QStringLiteral("/kr/path"), this->inputs().accent, this);
    manual_->setObjectName("manual");
    manual_->setFont(mapperFont(12, VXWeight::regular, FontDesign::monospaced));
    manual_->setMinimumWidth(220);
    QObject::connect(manual_, &QLineEdit::textChanged, this, [this] { refresh(); });
    addControl(manual_);
    refresh();
}

std::optional<std::string> OSCCaptureView::path() const {
    // A caught address wins over typed text: with "/a" caught and "/b" typed, the path is "/a".
    if (detected_) return detected_;
    if (!manual_->text().isEmpty()) return manual_->text().toStdString();
    return std::nullopt;
}

std::optional<InputBinding> OSCCaptureView::captured() const {
    const std::optional<std::string> address = path();
    if (!address) return std::nullopt;
    return InputBinding{.source = BindingSource::osc, .oscPath = address};
}

bool OSCCaptureView::take(const InputMonitor::CapturedEvent& event) {
    const auto* message = std::get_if<InputMonitor::OSCEvent>(&event);
    if (!message) return false;
    // Only the address is kept; the message's arguments play no part in the binding.
    detected_ = message->address;
    return true;
}

QString OSCCaptureView::caught() const {
    return detected_ ? QString::fromStdString(*detected_) : QString();
}

} // namespace kr
