#pragma once

#include "KorvalinDesktopKit/VandrelCursorInstall.h"
#include "KorvalinDesktopKit/VandrelCursorOverlay.h"

#include <QWidget>
#include <functional>
#include <utility>

namespace kr::test {

// Lays the custom pointer over the window and gives its overlay, or nullptr.
// The overlay is no Q_OBJECT: it is found by its C++ type.
inline VandrelCursorOverlay* installCursorOverlay(QWidget& window,
                                                  std::function<bool()> reduceMotion) {
    vandrelCursor(&window, true, std::move(reduceMotion));
    for (QWidget* child : window.findChildren<QWidget*>())
        if (auto* overlay = dynamic_cast<VandrelCursorOverlay*>(child)) return overlay;
    return nullptr;
}

} // namespace kr::test
