#include "App/TextFocusRelease.h"

#include "App/EditableText.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>

namespace kr::TextFocusRelease {

namespace {

// The field being edited: the spin or combo box around a line edit.
QWidget* editedWidget(QWidget* focus) {
    QWidget* parent = focus->parentWidget();
    if (qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QComboBox*>(parent)) return parent;
    return focus;
}

class Monitor final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
        const auto& press = static_cast<QMouseEvent&>(*event);
        if (press.button() != Qt::LeftButton && press.button() != Qt::RightButton) return false;
        QWidget* window = static_cast<QWidget*>(watched)->window();
        QWidget* focus = window->focusWidget();
        if (!focus || !isEditableText(focus)) return false;
        // The widget under the click, the same however far Qt hands the press on.
        QWidget* clicked = window->childAt(window->mapFromGlobal(press.globalPosition().toPoint()));
        QWidget* edited = editedWidget(focus);
        if (clicked != edited && !edited->isAncestorOf(clicked)) focus->clearFocus();
        return false;
    }
};

Monitor* installed = nullptr;

} // namespace

void install() {
    if (installed) return;
    installed = new Monitor;
    qApp->installEventFilter(installed);
}

void remove() {
    delete installed;
    installed = nullptr;
}

bool isInstalled() {
    return installed != nullptr;
}

} // namespace kr::TextFocusRelease
