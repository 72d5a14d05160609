#pragma once

#include "Input/BindingSource.h"
#include "Input/InputBinding.h"
#include "Platform/Text/UUID.h"

#include <QColor>
#include <QDialog>
#include <string>
#include <vector>

namespace kr {

class ActionRegistry;
class BindingStore;
class CaptureView;
class InputMonitor;

// The window-modal sheet that learns one binding of one action from the
// selected source. A save first takes the input from the actions that had it,
// then adds a "global" binding unless the action has that input already; the
// sheet closes either way. It is titled as the mapping window, so the key
// monitor treats its keys as the window's.
class CaptureSheet final : public QDialog {
public:
    CaptureSheet(const ActionRegistry& registry, BindingStore& store, InputMonitor& monitor,
                 BindingSource source, const QColor& accent, const std::string& targetActionId,
                 QWidget* parent);

    CaptureView& captureView() const { return *view_; }
    QPushButton& cancelButton() const { return *cancel_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void commit(const InputBinding& captured, const std::vector<UUID>& replacing);
    QWidget* heading(const ActionRegistry& registry);

    BindingStore& store_;
    BindingSource source_;
    QColor accent_;
    std::string targetActionId_;
    CaptureView* view_;
    QPushButton* cancel_;
};

} // namespace kr
