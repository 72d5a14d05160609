/*
 * Restores a window's stored geometry and then watches its events to save later changes. An event
 * filter owned by the window restarts a timer on each move or resize; the timer, a close or the
 * application's quit writes the geometry to the defaults.
 */
#include "App/WindowFrameMemory.h"

#include "Platform/Queues/CancelToken.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Settings/UserDefaults.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <chrono>
#include <optional>

namespace kr {

namespace {

constexpr auto kStillFor = std::chrono::milliseconds(500);

// Saves the window's geometry once it has been still for kStillFor after a
// move or resize, and at once when it closes or the application quits.
class FrameSaver final : public QObject {
public:
    FrameSaver(QWidget& window, std::string key, UserDefaults& defaults, MainQueue& queue)
        : QObject(&window), window_(window), key_(std::move(key)), defaults_(defaults),
          queue_(queue) {
        if (auto* app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, [this] {
                // Without a pending save nothing has changed since the last one.
                if (pending_) save();
            });
    }
    ~FrameSaver() override {
        // The timer's callback holds this object, so it must not run after it is destroyed.
        if (pending_) pending_->cancel();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_) return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize) saveWhenStill();
        if (type == QEvent::Close) save();
        return false;
    }

private:
    void saveWhenStill() {
        // Each event restarts the wait: moves at 0, 200 and 400 ms give one save, at 900 ms.
        if (pending_) pending_->cancel();
        pending_ = queue_.postAfter(kStillFor, [this] { save(); });
    }

    void save() {
        if (pending_) pending_->cancel();
        pending_.reset();
        defaults_.set(key_, window_.saveGeometry().toBase64().toStdString());
    }

    QWidget& window_;
    std::string key_;
    UserDefaults& defaults_;
    MainQueue& queue_;
    std::optional<CancelToken> pending_; // a save waits for the window to be still
};

} // namespace

void rememberWindowFrame(QWidget& window, const std::string& name) {
    rememberWindowFrame(window, name, UserDefaults::standard(), MainQueue::main());
}

void rememberWindowFrame(QWidget& window, const std::string& name, UserDefaults& defaults,
                         MainQueue& queue) {
    const std::string key = "windowFrame." + name;
    if (const auto stored = defaults.get<std::string>(key)) {
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray::fromStdString(*stored), QByteArray::AbortOnBase64DecodingErrors);
        // A failed restore puts back the size the window had before.
        const QSize size = window.size();
        if (!decoded || !window.restoreGeometry(*decoded)) window.resize(size);
    }
    // Installed after the restore, so resizing the window above does not itself schedule a save.
    // The window is the filter's parent and deletes it.
    window.installEventFilter(new FrameSaver(window, key, defaults, queue));
}

} // namespace kr
