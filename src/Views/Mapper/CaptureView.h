#pragma once

#include "Input/BindingSource.h"
#include "Input/InputBinding.h"
#include "Input/InputMonitor.h"
#include "Platform/Queues/Subscription.h"
#include "Platform/Text/UUID.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace kr {

class ActionRegistry;
class BindingStore;
class ConflictBanner;
class SaveButton;

// What a save hands the sheet: the caught input as a binding of the view's
// source with only its captured field set, and the ids of the conflicting
// bindings in list order.
using OnCapture =
    std::function<void(const InputBinding& captured, const std::vector<UUID>& replacing)>;

struct CaptureInputs {
    BindingStore& store;
    InputMonitor& monitor;
    const ActionRegistry& registry;
    QColor accent;
    std::string targetActionId;
    OnCapture onCapture;
};

// One source's capture view of the capture sheet. While shown it arms the
// monitor's capture for its source, shows the latest input of that source it
// is offered, names the actions that input would be taken from, and saves
// through `onCapture`. It never edits the binding list.
class CaptureView : public QWidget {
public:
    ~CaptureView() override;

    BindingSource source() const { return source_; }
    // The caught input as a binding, none while there is nothing to save.
    virtual std::optional<InputBinding> captured() const = 0;
    std::vector<InputBinding> conflicts() const;
    ConflictBanner& banner() const { return *banner_; }
    SaveButton& saveButton() const { return *save_; }
    QString caughtText() const;

protected:
    CaptureView(BindingSource source, CaptureInputs inputs, const QString& prompt, QWidget* parent);

    // Takes an event offered by the monitor; false when it is not of this view's kind.
    virtual bool take(const InputMonitor::CapturedEvent& event) = 0;
    // The text of the caught input; empty before anything was caught.
    virtual QString caught() const = 0;
    virtual QString saveTitle(bool hasConflicts) const;

    // Places a control of the view under the caught text.
    void addControl(QWidget* control);
    void addHint(const QString& text, int spaceAbove);
    void setCaughtFont(const QFont& font, int minimumHeight);
    // Shows the caught text, the banner and the save button anew.
    void refresh();
    const CaptureInputs& inputs() const { return inputs_; }

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void disarm();
    void save();

    BindingSource source_;
    CaptureInputs inputs_;
    QVBoxLayout* stack_;
    QLabel* caught_;
    ConflictBanner* banner_;
    SaveButton* save_;
    bool armed_ = false;
    std::vector<Subscription> subscriptions_;
};

} // namespace kr
