#pragma once

#include "Kit/VXWhatsNewStore.h"
#include "Kit/VXWhatsNewView.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

namespace kr {

// Shows the store's pending release notes as a window-modal sheet over the
// window while the window is ready for it. "GOT IT" and closing the sheet
// (Escape) mark the notes seen; a sheet withdrawn because the window is no
// longer ready leaves them pending, to come back when it is ready again.
class VXWhatsNewPresenter final : public QObject {
public:
    VXWhatsNewPresenter(QWidget& window, VXWhatsNewStore& store, QString appName,
                        VXWhatsNewView::OpenURL openURL = {});
    ~VXWhatsNewPresenter() override;

    void setReady(bool ready);
    // The sheet on screen, if any.
    QDialog* sheet() const { return sheet_; }

private:
    void update();
    void show(const VXWhatsNew::Release& release);
    void withdraw();

    QWidget& window_;
    VXWhatsNewStore& store_;
    QString appName_;
    VXWhatsNewView::OpenURL openURL_;
    bool ready_ = false;
    QPointer<QDialog> sheet_;
    Subscription pending_;
};

} // namespace kr
