#pragma once

#include "State/AUSlotInfo.h"

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

class QLabel;

namespace kr {

class PluginTextButton;

// One loaded plug-in of an effect chain: its place in the list, its name, a
// bypass switch, its editor button and a remove button.
class AUChainNodeRow final : public QWidget {
public:
    struct Callbacks {
        std::function<void(bool)> onBypass;
        std::function<void()> onOpenUI;
        std::function<void()> onRemove;
    };

    AUChainNodeRow(int position, const AUSlotInfo& info, const QColor& color, Callbacks callbacks,
                   QWidget* parent = nullptr);

    // The part of a plug-in's name after its last ":", trimmed of spaces and
    // tabs; the whole name when no part is left.
    static std::string displayName(std::string_view name);

    const AUSlotInfo& info() const { return info_; }
    QLabel& nameLabel() const { return *name_; }
    PluginTextButton& bypassButton() const { return *bypass_; }
    PluginTextButton& editorButton() const { return *editor_; }
    PluginTextButton& removeButton() const { return *remove_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AUSlotInfo info_;
    QColor color_;
    Callbacks callbacks_;
    QLabel* name_;
    PluginTextButton* bypass_;
    PluginTextButton* editor_;
    PluginTextButton* remove_;
};

} // namespace kr
