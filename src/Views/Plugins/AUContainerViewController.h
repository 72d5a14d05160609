#pragma once

#include "Platform/Plugins/PluginEditor.h"

#include <QTimer>
#include <QWidget>
#include <memory>

class QLabel;

namespace kr {

class PluginUnit;

// Holds a plug-in's own editor in a native child window that fills it, and
// fits its top-level window to the size the editor asks for. A unit without
// an editor, or an editor that cannot be shown here (only X11 editors embed,
// and only on the X11 platform), shows "Plugin has no UI".
class AUContainerViewController final : public QWidget {
public:
    explicit AUContainerViewController(QWidget* parent = nullptr);
    ~AUContainerViewController() override;

    // Asks the unit for its editor; it is embedded later, on the main queue.
    void loadAUView(PluginUnit& unit);

    bool hasEditor() const { return editor_ != nullptr; }
    bool showsNoUI() const { return noUI_ != nullptr; }
    bool didApplyInitialSize() const { return didApplyInitialSize_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void embedChild(std::unique_ptr<PluginEditor> editor);
    void closeEditor();
    void showNoUI();
    void fitWindow(EditorSize size);
    void idleEditor();

    std::unique_ptr<PluginEditor> editor_;
    QWidget* editorHost_ = nullptr;
    QLabel* noUI_ = nullptr;
    QTimer idleTimer_;
    bool didApplyInitialSize_ = false;
};

} // namespace kr
