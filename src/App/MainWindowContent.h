#pragma once

#include "Platform/Queues/Subscription.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace kr {

class KorvalinApp;

// The main window's content: the looper's root view on the look's background,
// the start-up and device status in the bottom-left corner, and, while the
// snapshot store replaces the session, its status in the centre with the
// root view taking no input. A device change that waited for the store runs
// once the store is done. The window is at least as large as the root view
// needs, so a side panel that opens widens it.
class MainWindowContent final : public QWidget {
public:
    static constexpr int kMinimumWidth = 700;
    static constexpr int kMinimumHeight = 250;

    explicit MainWindowContent(KorvalinApp& app, QWidget* parent = nullptr);

    QWidget* root() const { return root_; }
    QLabel* statusOverlay() const { return status_; }
    QLabel* busyPanel() const { return busy_; }

    // At least 700 by 250, wider while the side panels need it.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildRoot();
    void showLook();
    void showStatus();
    void showBusy(bool busy);
    void placeOverlays();

    KorvalinApp& app_;
    QWidget* rootHost_;
    QPointer<QWidget> root_;
    QLabel* status_;
    QLabel* busy_;
};

} // namespace kr
