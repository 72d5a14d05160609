/*
 * Keeps one dialog in step with two inputs, the window's readiness and the store's pending
 * release: a change of either runs update(), which shows or withdraws the sheet. Dismissing it
 * goes through the store: markSeen() clears the pending release, and the subscription then takes
 * the sheet away. The dialog belongs to the window; the presenter holds only a guarded pointer to
 * it.
 */
#include "Kit/VXWhatsNewPresenter.h"

#include <QDialog>
#include <QVBoxLayout>

namespace kr {

namespace {
constexpr int kMaxHeight = 640;
}

VXWhatsNewPresenter::VXWhatsNewPresenter(QWidget& window, VXWhatsNewStore& store, QString appName,
                                         VXWhatsNewView::OpenURL openURL)
    : window_(window), store_(store), appName_(std::move(appName)), openURL_(std::move(openURL)) {
    pending_ = store_.pending.subscribe([this](const auto&) { update(); });
}

VXWhatsNewPresenter::~VXWhatsNewPresenter() {
    // The sheet is the window's child and its callbacks hold this presenter, so it must not stay
    // behind.
    withdraw();
}

void VXWhatsNewPresenter::setReady(bool ready) {
    if (ready_ == ready) return;
    ready_ = ready;
    update();
}

void VXWhatsNewPresenter::update() {
    const auto& pending = store_.pending.get();
    if (ready_ && pending) {
        if (!sheet_) show(*pending);
    } else {
        withdraw();
    }
}

void VXWhatsNewPresenter::show(const VXWhatsNew::Release& release) {
    auto* sheet = new QDialog(&window_);
    sheet->setWindowModality(Qt::WindowModal);
    auto* view = new VXWhatsNewView(
        release, appName_, [this] { store_.markSeen(); }, openURL_);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    const QSize size = view->sizeHint();
    sheet->resize(size.width(), std::min(size.height(), kMaxHeight));
    // Closed by the system (Escape, the window's close button): seen as well.
    connect(sheet, &QDialog::rejected, this, [this] { store_.markSeen(); });
    sheet_ = sheet;
    sheet->show();
}

void VXWhatsNewPresenter::withdraw() {
    if (!sheet_) return;
    QDialog* sheet = sheet_;
    sheet_ = nullptr;
    // Taken away without the user's word: nothing is marked seen.
    sheet->disconnect(this);
    sheet->hide();
    // A click in the sheet can lead here through markSeen(), so the dialog has to outlive the
    // call.
    sheet->deleteLater();
}

} // namespace kr
