#pragma once

#include "KorvalinDesktopKit/VandrelCursorContextStore.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace kr {

// Lays the custom pointer over the widget's whole area (once; later calls only
// switch it on or off). reduceMotion is asked every tick.
void vandrelCursor(QWidget* widget, bool enabled, std::function<bool()> reduceMotion = {});

// The region store of the custom pointer over the widget's window, if it has one.
std::shared_ptr<VandrelCursorContextStore> vandrelCursorStore(const QWidget* widget);

} // namespace kr
