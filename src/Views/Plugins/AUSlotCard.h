#pragma once

#include "Audio/AUComponentInfo.h"
#include "State/AUSlotInfo.h"

#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QHBoxLayout;

namespace kr {

class PaintedMenuButton;
class PluginTextButton;

// One plug-in slot of the AU Plugins panel, 160 × 80: its caption, a picker
// of the installed components (or "None") and, while loaded, its bypass
// switch and editor button.
class AUSlotCard final : public QWidget {
public:
    struct Callbacks {
        std::function<void(const AUComponentInfo&)> onLoad;
        std::function<void()> onUnload;
        std::function<void(bool)> onBypass;
        std::function<void()> onOpenUI;
    };

    AUSlotCard(const QString& label, const QColor& color, Callbacks callbacks,
               QWidget* parent = nullptr);

    void setInfo(const AUSlotInfo& info);
    void setAvailable(const std::vector<AUComponentInfo>& available);

    const AUSlotInfo& info() const { return info_; }
    PaintedMenuButton& picker() const { return *picker_; }
    PluginTextButton& bypassButton() const { return *bypass_; }
    PluginTextButton& editorButton() const { return *editor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintPicker(QPainter& painter, const QRect& area) const;

    QColor color_;
    Callbacks callbacks_;
    AUSlotInfo info_;
    PaintedMenuButton* picker_;
    PluginTextButton* bypass_;
    PluginTextButton* editor_;
    QWidget* buttons_;
    QWidget* emptySpace_;
};

} // namespace kr
