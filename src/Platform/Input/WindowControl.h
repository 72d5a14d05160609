#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// What the application's window actions do to its windows, without the layers
// below the views knowing the toolkit. The app installs the toolkit's form;
// with none installed the window actions do nothing. Main thread only.
class WindowControl {
public:
    virtual ~WindowControl() = default;

    // The window that has the keyboard focus.
    virtual bool hasActiveWindow() const = 0;
    // The actions on the active window; nothing when there is none.
    virtual void closeActiveWindow() = 0;
    virtual void minimizeActiveWindow() = 0;
    virtual void zoomActiveWindow() = 0; // toggles maximised
    virtual void toggleFullScreenActiveWindow() = 0;

    virtual void quit() = 0;
    // Minimises every window of the program.
    virtual void hideApp() = 0;
    // No desktop lets a program hide the others: nothing.
    virtual void hideOtherApps() = 0;
    // Restores every minimised window of the program.
    virtual void showAllApps() = 0;
    virtual void bringAllToFront() = 0;
    // Makes the next window of nextWindowToCycle() active and raises it.
    virtual void cycleWindows() = 0;

    // The installed control, or null.
    static WindowControl* installed();
    static void install(WindowControl* control);
};

// A window as window cycling sees it.
struct CycleCandidate {
    bool visible = false;
    bool canBecomeActive = false;
    std::string title{};
    bool active = false;
};

// Among the visible windows that can become active and have a title, the one
// after the active window (wrapping to the first), or the first when none of
// them is active. An index into `windows`; nothing when no window qualifies.
std::optional<size_t> nextWindowToCycle(const std::vector<CycleCandidate>& windows);

} // namespace kr
