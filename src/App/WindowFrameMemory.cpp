#include "App/WindowFrameMemory.h"

#include "Platform/UserDefaults.h"

#include <QByteArray>
#include <QEvent>
#include <QWidget>

namespace kr {

namespace {

// Saves the window's geometry whenever it moves, is resized or closes.
class FrameSaver final : public QObject {
public:
    FrameSaver(QWidget& window, std::string key, UserDefaults& defaults)
        : QObject(&window), window_(window), key_(std::move(key)), defaults_(defaults) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == &window_ &&
            (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Close))
            defaults_.set(key_, window_.saveGeometry().toBase64().toStdString());
        return false;
    }

private:
    QWidget& window_;
    std::string key_;
    UserDefaults& defaults_;
};

} // namespace

void rememberWindowFrame(QWidget& window, const std::string& name) {
    rememberWindowFrame(window, name, UserDefaults::standard());
}

void rememberWindowFrame(QWidget& window, const std::string& name, UserDefaults& defaults) {
    const std::string key = "windowFrame." + name;
    if (const auto stored = defaults.get<std::string>(key)) {
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray::fromStdString(*stored), QByteArray::AbortOnBase64DecodingErrors);
        const QSize size = window.size();
        if (!decoded || !window.restoreGeometry(*decoded)) window.resize(size);
    }
    window.installEventFilter(new FrameSaver(window, key, defaults));
}

} // namespace kr
