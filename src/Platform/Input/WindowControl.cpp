/*
 * Holds the process's one window control as a plain pointer, which it never deletes, and picks the
 * next window to cycle to.
 */
#include "Platform/Input/WindowControl.h"

#include <atomic>

namespace kr {

namespace {
std::atomic<WindowControl*> installedControl{nullptr};
}

WindowControl* WindowControl::installed() {
    return installedControl.load(std::memory_order_acquire);
}

void WindowControl::install(WindowControl* control) {
    installedControl.store(control, std::memory_order_release);
}

std::optional<size_t> nextWindowToCycle(const std::vector<CycleCandidate>& windows) {
    std::vector<size_t> eligible;
    std::optional<size_t> activeAt;
    for (size_t i = 0; i < windows.size(); ++i) {
        const auto& window = windows[i];
        if (!window.visible || !window.canBecomeActive || window.title.empty()) continue;
        // A position in eligible, not in windows, so that the step below skips windows that do not
        // qualify.
        if (window.active) activeAt = eligible.size();
        eligible.push_back(i);
    }
    if (eligible.empty()) return std::nullopt;
    if (!activeAt) return eligible.front();
    // With eligible 0, 2, 5 and window 5 active, (2 + 1) % 3 wraps to window 0; a lone active
    // window gives itself.
    return eligible[(*activeAt + 1) % eligible.size()];
}

} // namespace kr
