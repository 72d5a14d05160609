/*
 * Builds what the main window shows: the root view filling the widget, with a status line at the
 * bottom left and a busy notice in the middle, both placed over it by hand. The constructor shows
 * the present state once, and subscriptions to the application's observables then update the part
 * concerned. A change of the actions object replaces the whole root view. While a snapshot
 * operation is busy the root is disabled, and its end also starts a device change that had to
 * wait.
 */
#include "App/MainWindowContent.h"

#include "App/KorvalinApp.h"
#include "App/WindowBackground.h"
#include "Kit/ReduceMotion.h"
#include "KorvalinDesktopKit/VandrelCursorInstall.h"
#include "KorvalinMode/KRStageView.h"
#include "Library/SessionSnapshots.h"
#include "Platform/Qt/TiedSubscription.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "State/UIPrefKey.h"
#include "Theme/VX.h"
#include "Views/Main/ContentView.h"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

namespace kr {

namespace {

QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

} // namespace

MainWindowContent::MainWindowContent(KorvalinApp& app, QWidget* parent)
    : QWidget(parent), app_(app), rootHost_(new QWidget(this)), status_(new QLabel(this)),
      busy_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rootHost_);
    auto* rootLayout = new QVBoxLayout(rootHost_);
    rootLayout->setContentsMargins(0, 0, 0, 0);

    // The line lies over the root view, so clicks on it must pass through to the controls beneath.
    status_->setAttribute(Qt::WA_TransparentForMouseEvents);
    status_->setStyleSheet(QStringLiteral("color: white; background: %1; padding: 8px;")
                               .arg(cssColor(QColor::fromRgbF(0, 0, 0, 0.9f))));
    busy_->setFont(VX::textFont(14, VXWeight::regular));
    busy_->setStyleSheet(
        QStringLiteral("background: %1; padding: 16px;").arg(cssColor(VX::surface)));
    busy_->setAlignment(Qt::AlignCenter);

    buildRoot();
    showLook();
    showStatus();
    SessionSnapshots& snapshots = app_.snapshots();
    showBusy(snapshots.busy().get());

    vandrelCursor(this, true, reduceMotion);

    tieSubscription(*this, app_.actions.subscribe([this](Actions*) { buildRoot(); }));
    // The mode decides both the background and the status line's font, so both are shown again.
    tieSubscription(*this, app_.uiMode.subscribe([this](const std::string&) {
        showLook();
        showStatus();
    }));
    tieSubscription(*this, app_.audioStatus.subscribe(
                               [this](const std::optional<std::string>&) { showStatus(); }));
    tieSubscription(*this, snapshots.busy().subscribe([this](bool busy) {
        showBusy(busy);
        if (!busy && app_.pendingAudioChange) {
            // Cleared before the call, because the swap may defer the change once more; clearing
            // afterwards would wipe out that new request.
            app_.pendingAudioChange = false;
            app_.hotSwapAudioDevices();
        }
    }));
    tieSubscription(*this, snapshots.status().subscribe([this](const std::string& text) {
        busy_->setText(QString::fromStdString(text));
        placeOverlays();
    }));
}

void MainWindowContent::buildRoot() {
    // The view takes the actions pointer when it is built, null until start-up publishes one, so a
    // new pointer needs a new view. Only the host's child is replaced; the overlays are siblings
    // of the host and keep their place above it.
    delete root_;
    auto* content = new ContentView(
        *app_.looperState, app_.viewTuning, &app_.shapesState, app_.actions.get(),
        [&app = app_] { app.exportToKerfin(); }, [&app = app_] { app.saveToDisk(); },
        [&app = app_](const std::string& target) { app.setMidiLearnTarget(target); },
        &app_.inputRouting(), &app_.cloudLibrary(), &app_.snapshots(),
        [&app = app_](const std::filesystem::path& file) { app.sendSessionToKerfin(file); });
    content->setStageFactory(&KRStageView::forContentView);
    root_ = content;
    rootHost_->layout()->addWidget(root_);
}

void MainWindowContent::showLook() {
    fillBackground(*this, UIPrefKey::currentMode() == UIMode::legacy ? kLegacyBackground : VX::bg);
}

void MainWindowContent::showStatus() {
    const auto& text = app_.audioStatus.get();
    QFont font = VX::textFont(13, VXWeight::regular);
    if (UIPrefKey::currentMode() == UIMode::legacy) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        VX::setFontSize(font, 12);
    }
    status_->setFont(font);
    status_->setText(QString::fromStdString(text.value_or("")));
    // Visibility follows whether a text is present, not whether it is empty.
    status_->setVisible(text.has_value());
    placeOverlays();
}

void MainWindowContent::showBusy(bool busy) {
    // Disabling the host covers its children, including a root view that is built and added while
    // the operation runs.
    rootHost_->setEnabled(!busy);
    status_->setEnabled(!busy);
    busy_->setText(QString::fromStdString(app_.snapshots().status().get()));
    busy_->setVisible(busy);
    busy_->raise();
    placeOverlays();
}

void MainWindowContent::placeOverlays() {
    status_->adjustSize();
    status_->move(0, height() - status_->height());
    busy_->adjustSize();
    busy_->move((width() - busy_->width()) / 2, (height() - busy_->height()) / 2);
}

// No minimum of its own: the window's follows what the open panels need.
QSize MainWindowContent::minimumSizeHint() const {
    // Each dimension takes the larger of the layout's need and the constant, which thus acts as a
    // floor.
    return QWidget::minimumSizeHint().expandedTo({kMinimumWidth, kMinimumHeight});
}

void MainWindowContent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

} // namespace kr
