/*
 * Builds the column that the capture views share and ties it to the input monitor. Showing the
 * view arms the monitor; an event it then offers goes through the derived view's take(), and
 * refresh() updates text, banner and button from caught(), captured() and conflicts(). A change of
 * the binding list leads to the same refresh(). Saving passes the input and the conflicting ids to
 * onCapture, and hiding or destroying the view disarms the monitor.
 */
#include "Views/Mapper/CaptureView.h"

#include "Input/BindingStore.h"
#include "Views/Controls/InputRoutingText.h"
#include "Views/Controls/MapperStyle.h"
#include "Views/Mapper/CaptureConflicts.h"
#include "Views/Mapper/ConflictBanner.h"
#include "Views/Mapper/SaveButton.h"

#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kr {

CaptureView::CaptureView(BindingSource source, CaptureInputs inputs, const QString& prompt,
                         QWidget* parent)
    : QWidget(parent), source_(source), inputs_(std::move(inputs)) {
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(12);
    stack_->addWidget(
        inputRoutingLabel(prompt, ToolkitStyle::caption(), ToolkitStyle::secondary, this), 0,
        Qt::AlignHCenter);
    caught_ =
        inputRoutingLabel(QString(), mapperFont(20, VXWeight::semibold, FontDesign::monospaced),
                          inputs_.accent, this);
    caught_->setObjectName("caught");
    caught_->setAlignment(Qt::AlignCenter);
    caught_->setMinimumHeight(32);
    stack_->addWidget(caught_, 0, Qt::AlignHCenter);
    banner_ = new ConflictBanner(this);
    stack_->addWidget(banner_, 0, Qt::AlignHCenter);
    save_ = new SaveButton(
        inputs_.accent, QString(), [this] { save(); }, this);
    stack_->addWidget(save_, 0, Qt::AlignHCenter);

    // Events are ignored until showEvent() sets armed_, and the empty value written by arming or
    // disarming never reaches take().
    subscriptions_.push_back(inputs_.monitor.pendingCapture.subscribe([this](const auto& event) {
        if (armed_ && event && take(*event)) refresh();
    }));
    subscriptions_.push_back(inputs_.store.bindings.subscribe([this](const auto&) { refresh(); }));
}

CaptureView::~CaptureView() {
    // Subscriptions go first: the derived part is gone by now, so a late callback would end in
    // refresh() calling pure virtual methods.
    subscriptions_.clear();
    disarm();
}

void CaptureView::addControl(QWidget* control) {
    // Looking up the banner's index each time keeps call order: the first control goes in at 2 and
    // pushes the banner to 3, where the second one goes.
    stack_->insertWidget(stack_->indexOf(banner_), control, 0, Qt::AlignHCenter);
}

void CaptureView::addHint(const QString& text, int spaceAbove) {
    stack_->addSpacing(spaceAbove);
    QLabel* hint = inputRoutingLabel(text, ToolkitStyle::caption2(), ToolkitStyle::tertiary, this);
    hint->setAlignment(Qt::AlignCenter);
    stack_->addWidget(hint, 0, Qt::AlignHCenter);
}

void CaptureView::setCaughtFont(const QFont& font, int minimumHeight) {
    caught_->setFont(font);
    caught_->setMinimumHeight(minimumHeight);
}

QString CaptureView::caughtText() const {
    return caught_->text();
}

std::vector<InputBinding> CaptureView::conflicts() const {
    const std::optional<InputBinding> input = captured();
    if (!input) return {};
    const std::vector<InputBinding>& list = inputs_.store.bindings.get();
    const std::string& target = inputs_.targetActionId;
    // Each case dereferences without a check, so captured() must set the field of its own source;
    // midi needs kind, number and channel together.
    switch (source_) {
    case BindingSource::keyboard:
        return CaptureConflicts::keyboard(list, *input->chord, target);
    case BindingSource::joystick:
        return CaptureConflicts::joystick(list, *input->pad, target);
    case BindingSource::midi:
        return CaptureConflicts::midi(list, *input->midiKind, *input->midiNumber,
                                      *input->midiChannel, target);
    case BindingSource::osc:
        return CaptureConflicts::osc(list, *input->oscPath, target);
    }
    return {};
}

QString CaptureView::saveTitle(bool hasConflicts) const {
    return hasConflicts ? QStringLiteral("Remap") : QStringLiteral("Save");
}

void CaptureView::refresh() {
    const QString text = caught();
    caught_->setText(text.isEmpty() ? QStringLiteral("…") : text);
    const std::vector<InputBinding> found = conflicts();
    banner_->setConflicts(CaptureConflicts::names(found, inputs_.registry));
    banner_->setVisible(!found.empty());
    save_->setText(saveTitle(!found.empty()));
    save_->setVisible(captured().has_value());
    save_->updateGeometry();
}

void CaptureView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show, such as a restored window, changes nothing. Otherwise a leftover event
    // is cleared, so the view starts without old input.
    if (event->spontaneous() || armed_) return;
    armed_ = true;
    inputs_.monitor.captureSource = source_;
    inputs_.monitor.pendingCapture = std::nullopt;
}

void CaptureView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) disarm();
}

void CaptureView::disarm() {
    // The exchange lets a hide followed by destruction disarm once, and keeps an unarmed view from
    // wiping a capture it does not own.
    if (!std::exchange(armed_, false)) return;
    inputs_.monitor.captureSource = std::nullopt;
    inputs_.monitor.pendingCapture = std::nullopt;
}

void CaptureView::save() {
    const std::optional<InputBinding> input = captured();
    if (!input || !inputs_.onCapture) return;
    std::vector<UUID> ids;
    // The ids are copied out before onCapture runs, as the callback may change the list that
    // conflicts() reads.
    for (const InputBinding& binding : conflicts())
        ids.push_back(binding.id);
    inputs_.onCapture(*input, ids);
}

} // namespace kr
