/*
 * Carries a plug-in editor from request to close. loadAUView asks the unit and posts the answer to
 * the main queue, where it ends in embedChild or showNoUI. An open editor is driven by a timer
 * through idleEditor, and its size requests reach the top-level window through fitWindow.
 * closeEditor is the common way out for replacement, the editor's own end and destruction.
 */
#include "Views/Plugins/AUContainerViewController.h"

#include "Platform/Plugins/PluginUnit.h"
#include "Platform/Queues/MainQueue.h"
#include "Theme/VX.h"
#include "Views/Controls/MapperStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>

namespace kr {

namespace {

constexpr QSize kInitialSize{400, 300};
// Integer division gives 33 ms, about 30 calls a second.
constexpr auto kIdleInterval = std::chrono::milliseconds(1000 / 30);

// Editors are X11 windows: they embed only where the windows are X11's.
bool embedsNativeEditors() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

AUContainerViewController::AUContainerViewController(QWidget* parent) : QWidget(parent) {
    resize(kInitialSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    idleTimer_.setInterval(kIdleInterval);
    connect(&idleTimer_, &QTimer::timeout, this, [this] { idleEditor(); });
}

// Closes the editor while its host window still exists; child widgets are deleted only later, in
// QWidget's destructor.
AUContainerViewController::~AUContainerViewController() {
    closeEditor();
}

void AUContainerViewController::loadAUView(PluginUnit& unit) {
    unit.requestEditor([container = QPointer(this)](std::unique_ptr<PluginEditor> editor) {
        // The posted work is copyable; the editor goes on in a shared holder.
        auto delivered = std::make_shared<std::unique_ptr<PluginEditor>>(std::move(editor));
        MainQueue::main().post([container, delivered] {
            // The widget may be gone by the time this runs. The QPointer is then null, and the
            // editor is released with its holder.
            if (!container) return;
            if (*delivered && embedsNativeEditors())
                container->embedChild(std::move(*delivered));
            else
                container->showNoUI();
        });
    });
}

void AUContainerViewController::embedChild(std::unique_ptr<PluginEditor> editor) {
    // Only one editor is held at a time, so the former one goes first. Clearing the flag lets
    // showEvent fit the new editor if it cannot be fitted now.
    closeEditor();
    didApplyInitialSize_ = false;
    auto* host = new QWidget(this);
    // Gives the host a window of its own, whose id the editor is opened into.
    host->setAttribute(Qt::WA_NativeWindow);
    layout()->addWidget(host);
    // Set before open, so a size reported while opening is not missed.
    editor->onSizeChange([container = QPointer(this)](EditorSize size) {
        MainQueue::main().post([container, size] {
            if (container) container->fitWindow(size);
        });
    });
    if (!editor->open(static_cast<uint64_t>(host->winId()))) {
        delete host;
        showNoUI();
        return;
    }
    // Stored only once open has succeeded, so hasEditor stays false after a failure.
    editorHost_ = host;
    editor_ = std::move(editor);
    fitWindow(editor_->preferredSize());
    idleTimer_.start();
}

// The order matters: the timer stops first, then the editor closes, and only then is the window it
// lives in deleted. With nothing open each step does nothing.
void AUContainerViewController::closeEditor() {
    idleTimer_.stop();
    if (editor_) editor_->close();
    editor_.reset();
    delete editorHost_;
    editorHost_ = nullptr;
}

void AUContainerViewController::showNoUI() {
    if (noUI_) return;
    noUI_ = new QLabel(QStringLiteral("Plugin has no UI"), this);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    VX::setFontSize(font, 14);
    noUI_->setFont(font);
    // The desktop palette's secondary text is dark on light: the editor is dark.
    QPalette palette = noUI_->palette();
    palette.setColor(QPalette::WindowText, ToolkitStyle::secondary);
    noUI_->setPalette(palette);
    noUI_->setAlignment(Qt::AlignCenter);
    layout()->addWidget(noUI_);
    noUI_->show();
}

// Does nothing for an empty size, while hidden, or when this widget is itself the top-level
// window. The flag then stays as it was, so showEvent can try again.
void AUContainerViewController::fitWindow(EditorSize size) {
    if (size.width <= 0 || size.height <= 0) return;
    QWidget* top = window();
    if (top == this || !isVisible()) return;
    const QSize content(size.width, size.height);
    // The minimum goes first: from 800 x 600 down to 400 x 300, the old minimum would otherwise
    // stop the resize.
    top->setMinimumSize(content);
    top->resize(content);
    didApplyInitialSize_ = true;
}

void AUContainerViewController::idleEditor() {
    // A false result from idle ends the editor, and the message takes its place.
    if (!editor_ || editor_->idle()) return;
    closeEditor();
    showNoUI();
}

void AUContainerViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up for an editor embedded while the widget was hidden, when fitWindow had returned
    // early.
    if (!didApplyInitialSize_ && editor_) fitWindow(editor_->preferredSize());
}

} // namespace kr
