/*
 * Runs one capture for one action as a window-modal dialog. The constructor stacks a heading, the
 * capture view for the source and a Cancel button. The view calls back with the caught binding and
 * the ids it is to replace; commit then edits the store and accepts the dialog, while Cancel
 * rejects it without reaching commit. The store is held by reference and has to outlive the sheet.
 */
#include "Views/Mapper/CaptureSheet.h"

#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Views/Controls/InputRoutingText.h"
#include "Views/Controls/MapperStyle.h"
#include "Views/Mapper/JoystickCaptureView.h"
#include "Views/Mapper/KeyboardCaptureView.h"
#include "Views/Mapper/MIDICaptureView.h"
#include "Views/Mapper/OSCCaptureView.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kr {

namespace {

constexpr int kMargin = 28;
constexpr int kMinimumWidth = 380;
constexpr int kMinimumHeight = 220;

// A plain text button on a white 0.08 pill (square in the Korvalin look).
class PillButton final : public QPushButton {
public:
    PillButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
        // Push buttons in a QDialog are auto-default, so without this Enter could press Cancel,
        // even while a keyboard capture waits for a key.
        setAutoDefault(false);
        setFlat(true);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2 * 14, metrics.height() + 2 * 6};
    }

protected:
    // The base class is not called, so the style draws no frame, pressed or focus look of its own.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintMapperShape(painter, QRectF(rect()), 100, QColor::fromRgbF(1, 1, 1, 0.08f),
                         Qt::transparent);
        painter.setPen(ToolkitStyle::primary);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A new source needs a case in all three switches here. Without one the title is empty, the
// capture view is null and a capture never counts as already bound.
QString sourceTitle(BindingSource source) {
    switch (source) {
    case BindingSource::keyboard:
        return QStringLiteral("Keyboard");
    case BindingSource::joystick:
        return QStringLiteral("Joystick");
    case BindingSource::midi:
        return QStringLiteral("MIDI");
    case BindingSource::osc:
        return QStringLiteral("OSC");
    }
    return {};
}

CaptureView* makeCaptureView(BindingSource source, CaptureInputs inputs, QWidget* parent) {
    switch (source) {
    case BindingSource::keyboard:
        return new KeyboardCaptureView(std::move(inputs), parent);
    case BindingSource::joystick:
        return new JoystickCaptureView(std::move(inputs), parent);
    case BindingSource::midi:
        return new MIDICaptureView(std::move(inputs), parent);
    case BindingSource::osc:
        return new OSCCaptureView(std::move(inputs), parent);
    }
    return nullptr;
}

// Whether the target already has a binding that says what the capture says.
bool alreadyBound(const InputBinding& existing, const InputBinding& captured,
                  const std::string& targetActionId) {
    // Each case below first tests that the existing field is set, because two empty optionals
    // compare equal: a binding without a chord would otherwise match a capture without one.
    if (existing.source != captured.source || existing.actionId != targetActionId) return false;
    switch (captured.source) {
    case BindingSource::keyboard:
        return existing.chord && existing.chord == captured.chord && existing.context == "global";
    case BindingSource::joystick:
        return existing.pad && existing.pad == captured.pad && existing.context == "global";
    case BindingSource::midi:
        // All three must be exactly equal. The any-channel value gets no special treatment, so a
        // binding on 255 does not cover a capture on channel 3 and both are kept.
        return existing.midiKind && existing.midiNumber && existing.midiChannel &&
               existing.midiKind == captured.midiKind &&
               existing.midiNumber == captured.midiNumber &&
               existing.midiChannel == captured.midiChannel;
    case BindingSource::osc:
        return existing.oscPath && existing.oscPath == captured.oscPath;
    }
    return false;
}

} // namespace

CaptureSheet::CaptureSheet(const ActionRegistry& registry, BindingStore& store,
                           InputMonitor& monitor, BindingSource source, const QColor& accent,
                           const std::string& targetActionId, QWidget* parent)
    : QDialog(parent), store_(store), source_(source), accent_(accent),
      targetActionId_(targetActionId) {
    setWindowTitle(QStringLiteral("Input Mapping"));
    setWindowModality(Qt::WindowModal);
    // The sheet grows with what its view shows (a banner, a save button) and
    // stays at least 380 by 220: struts across each box keep the least size.
    auto* frame = new QHBoxLayout(this);
    frame->setSizeConstraint(QLayout::SetMinimumSize);
    frame->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    // The margins lie outside the struts, so they are taken off: 220 - 56 = 164 here and 380 - 56
    // = 324 for the width below.
    frame->addStrut(kMinimumHeight - 2 * kMargin);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(18);
    stack->addStrut(kMinimumWidth - 2 * kMargin);
    frame->addLayout(stack);
    stack->addWidget(heading(registry), 0, Qt::AlignHCenter);
    // The callback holds a bare `this`; the view is given the sheet as its parent and goes with
    // it.
    view_ =
        makeCaptureView(source,
                        {store, monitor, registry, accent, targetActionId,
                         [this](const InputBinding& captured, const std::vector<UUID>& replacing) {
                             commit(captured, replacing);
                         }},
                        this);
    stack->addWidget(view_, 0, Qt::AlignHCenter);
    cancel_ = new PillButton(QStringLiteral("Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    stack->addWidget(cancel_, 0, Qt::AlignHCenter);
}

// Called from the constructor, so it relies on source_, accent_ and targetActionId_ being set in
// the initialiser list. An action the registry does not know is shown by its raw id.
QWidget* CaptureSheet::heading(const ActionRegistry& registry) {
    auto* box = new QWidget(this);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    const RegisteredAction* action = registry.action(targetActionId_);
    QLabel* name =
        inputRoutingLabel(QString::fromStdString(action ? action->name : targetActionId_),
                          ToolkitStyle::headline(), accent_, box);
    name->setObjectName("actionName");
    stack->addWidget(name, 0, Qt::AlignHCenter);
    stack->addWidget(inputRoutingLabel(QStringLiteral("Binding for ") + sourceTitle(source_),
                                       ToolkitStyle::caption(), ToolkitStyle::secondary, box),
                     0, Qt::AlignHCenter);
    return box;
}

// Removal comes before the search for an equal binding. The other way round, a binding due to be
// replaced could count as found and then be removed, leaving the target without the captured
// input.
void CaptureSheet::commit(const InputBinding& captured, const std::vector<UUID>& replacing) {
    for (const UUID& id : replacing)
        store_.remove(id);
    // This refers to the store's own list, so it is read only before add() changes that list.
    const std::vector<InputBinding>& list = store_.bindings.get();
    const bool found = std::ranges::any_of(list, [&](const InputBinding& existing) {
        return alreadyBound(existing, captured, targetActionId_);
    });
    // If the target already has this input, nothing is added, but the replaced bindings are gone
    // all the same and the dialog still accepts.
    if (!found) {
        // The id, action and context the view filled in are overwritten. "global" is the context
        // that alreadyBound and the keyboard and joystick conflict checks look for.
        InputBinding binding = captured;
        binding.id = UUID::random();
        binding.actionId = targetActionId_;
        binding.context = "global";
        store_.add(std::move(binding));
    }
    accept();
}

void CaptureSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The opaque grey goes first, since the accent gradient over it runs from 0.08 at the top to
    // nothing at the bottom.
    painter.fillRect(rect(), QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    QLinearGradient tint(rect().topLeft(), rect().bottomLeft());
    tint.setColorAt(0, VX::withOpacity(accent_, 0.08));
    tint.setColorAt(1, Qt::transparent);
    painter.fillRect(rect(), tint);
}

} // namespace kr
