/*
 * Swaps a window's cursor for a transparent one and back through two callbacks; previous_ holds a
 * value just between a suppression and the next restore().
 */
#include "KorvalinDesktopKit/VandrelSystemCursor.h"

#include <QPixmap>
#include <utility>

namespace kr {

VandrelSystemCursor::VandrelSystemCursor(QCursor transparent, Current current, Apply apply)
    : transparent_(std::move(transparent)), current_(std::move(current)), apply_(std::move(apply)) {
}

QCursor VandrelSystemCursor::makeTransparent() {
    QPixmap pixels(16, 16);
    pixels.fill(Qt::transparent);
    return QCursor(pixels, 0, 0);
}

// QCursor is a value: "the same cursor" is the same pixmap.
bool VandrelSystemCursor::isTransparent(const QCursor& cursor) const {
    return cursor.shape() == Qt::BitmapCursor &&
           cursor.pixmap().cacheKey() == transparent_.pixmap().cacheKey();
}

void VandrelSystemCursor::ensureSuppressed() {
    const QCursor current = current_();
    // Otherwise a repeated call would remember the transparent cursor as the one to put back.
    if (isTransparent(current)) return;
    previous_ = current;
    apply_(transparent_);
}

void VandrelSystemCursor::restore() {
    if (!previous_) return;
    if (isTransparent(current_())) apply_(*previous_);
    // Forgotten either way, so a second restore() does nothing.
    previous_.reset();
}

} // namespace kr
