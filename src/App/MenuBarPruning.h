#pragma once

class QMenuBar;
class QString;

namespace kr {

// Removes the first item of the bar titled exactly `title`; the others stay.
void removeFirstMenuTitled(QMenuBar& bar, const QString& title);
// A tenth of a second from now, removes the "Format" menu from the main
// window's menu bar; nothing when there is none.
void pruneMenuBar();

} // namespace kr
