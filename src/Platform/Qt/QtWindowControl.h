#pragma once

#include "Platform/Input/WindowControl.h"

#include <QWidget>
#include <vector>

namespace kr {

// The window actions on Qt's top-level widgets. A compositor may refuse to
// raise or focus a window; that is accepted.
class QtWindowControl final : public WindowControl {
public:
    bool hasActiveWindow() const override;
    void closeActiveWindow() override;
    void minimizeActiveWindow() override;
    void zoomActiveWindow() override;
    void toggleFullScreenActiveWindow() override;

    void quit() override;
    void hideApp() override;
    void hideOtherApps() override {}
    void showAllApps() override;
    void bringAllToFront() override;
    void cycleWindows() override;

private:
    // The program's windows in Qt's order: top-level widgets that are windows.
    static std::vector<QWidget*> windows();
};

} // namespace kr
