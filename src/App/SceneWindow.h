#pragma once

#include <QMainWindow>
#include <functional>

namespace kr {

// One top-level window of a scene: a title, a default size and one content
// widget, which the window manager replaces when what it shows changes. The
// hooks run when the window is shown, hidden and closed.
class SceneWindow final : public QMainWindow {
public:
    SceneWindow(const QString& title, QSize defaultSize);

    // Replaces the content; the old one goes.
    void setContent(QWidget* content);
    QWidget* content() const { return centralWidget(); }

    std::function<void()> onShow;
    std::function<void()> onHide;
    std::function<void()> onClose;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

} // namespace kr
