/*
 * Takes the menu titled "Format" off a main window's bar in a delayed job on the main queue, so
 * the caller returns before anything changes.
 */
#include "App/MenuBarPruning.h"

#include "Platform/Queues/MainQueue.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <chrono>

namespace kr {

void removeFirstMenuTitled(QMenuBar& bar, const QString& title) {
    for (QAction* item : bar.actions()) {
        if (item->text() != title) continue;
        // Only detaches the item: QWidget::removeAction does not delete the action.
        bar.removeAction(item);
        return;
    }
}

void pruneMenuBar() {
    MainQueue::main().postAfter(std::chrono::milliseconds(100), [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* main = qobject_cast<QMainWindow*>(window);
            if (!main) continue;
            if (auto* bar = qobject_cast<QMenuBar*>(main->menuWidget()))
                removeFirstMenuTitled(*bar, QStringLiteral("Format"));
            return;
        }
    });
}

} // namespace kr
