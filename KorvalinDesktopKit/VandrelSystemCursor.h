#pragma once

#include <QCursor>
#include <functional>
#include <optional>

namespace kr {

// Hides the system pointer behind a transparent one while the custom pointer
// shows, and puts back the one that was there.
class VandrelSystemCursor {
public:
    using Current = std::function<QCursor()>;
    using Apply = std::function<void(const QCursor&)>;

    VandrelSystemCursor(QCursor transparent, Current current, Apply apply);

    void ensureSuppressed();
    // Puts the remembered pointer back, unless something else set one meanwhile.
    void restore();

    const QCursor& transparent() const { return transparent_; }
    // 16 x 16 fully transparent pixels, the hot spot at the top left.
    static QCursor makeTransparent();

private:
    bool isTransparent(const QCursor& cursor) const;

    QCursor transparent_;
    Current current_;
    Apply apply_;
    std::optional<QCursor> previous_;
};

} // namespace kr
