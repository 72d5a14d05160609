#pragma once

#include <QObject>
#include <functional>

class QKeyEvent;
class QWidget;

namespace kr {

// The keyboard while start-up opens the audio and restores the session,
// before the key monitor exists: nothing could act on a performer key yet,
// and it must not vanish unseen. Such a key press is swallowed and reported
// to `onRefused` (once per press, not per repeat). Text fields, the Halcyx
// terminal, modifier keys and the enabled menu items' shortcuts keep their
// keys. Main thread; the gate filters the application's events while it lives.
class StartupKeyGate final : public QObject {
public:
    explicit StartupKeyGate(std::function<void()> onRefused);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool refuses(QWidget& receiver, const QKeyEvent& event);

    std::function<void()> onRefused_;
};

} // namespace kr
