/*
 * Lays the panel out once in the constructor, then keeps two parts in step with the store: the
 * device boxes and the entries of the device menu. A menu entry or a box's remove action only
 * calls toggleDevice on the store, and the widgets follow through the subscriptions to its values.
 * Both parts are rebuilt whole at each change instead of being patched. A timer separately passes
 * a tick to the boxes, so level changes need no rebuild.
 */
#include "Views/Routing/InputRoutingPanel.h"

#include "Kit/VXToolButtonStyle.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "State/InputRoutingStore.h"
#include "Theme/VX.h"
#include "Views/Controls/InputRoutingText.h"
#include "Views/Routing/DeviceInputRoutingPanel.h"
#include "Views/Routing/InputScenesRow.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <chrono>

namespace kr {
namespace {

// Three sliders as the collapse button's icon, in the kit's tool-button look.
class CollapseButton final : public QAbstractButton {
public:
    explicit CollapseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(26, 26);
        setToolTip("Collapse inputs");
        vandrelCursorContext(this, VandrelCursorContext::interactive);
    }

protected:
    // The lines lie at y = 8.5, 13 and 17.5 and run from x = 6 to 20, which centres the icon on
    // (13, 13) in the 26 × 26 button. Each knob stands at its own x on its line.
    void paintEvent(QPaintEvent*) override {
        const auto colors = VXToolButtonStyle::colors(isDown(), false, false, VX::accent);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), colors.background);
        painter.setPen(QPen(colors.foreground, 1.5));
        painter.setBrush(colors.foreground);
        const double knobs[] = {9, 16, 11};
        for (int i = 0; i < 3; ++i) {
            const double y = 8.5 + 4.5 * i;
            painter.drawLine(QPointF(6, y), QPointF(20, y));
            painter.drawEllipse(QPointF(knobs[i], y), 2, 2);
        }
    }
};

} // namespace

InputRoutingPanel::InputRoutingPanel(InputRoutingStore& store, ViewTuningState& viewTuning,
                                     QWidget* parent)
    : QWidget(parent), store_(store), viewTuning_(viewTuning) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* collapse = new CollapseButton(this);
    // The click flips the stored flag and leaves the panel's own visibility alone.
    connect(collapse, &QAbstractButton::clicked, this, [this] { shown_.set(!shown_.get()); });
    header->addWidget(collapse);
    header->addWidget(
        inputRoutingLabel("INPUTS", VX::textFont(14, VXWeight::semibold), VX::text, this));
    header->addStretch(1);
    auto* devices = new QToolButton(this);
    devices->setText("+ DEVICE");
    devices->setFont(VX::textFont(12, VXWeight::semibold));
    devices->setFixedHeight(26);
    devices->setAutoRaise(true);
    devices->setAutoFillBackground(true);
    devices->setStyleSheet("QToolButton { padding: 0 8px; border: none; color: " + VX::text.name() +
                           "; background: rgba(255, 255, 255, 18); }");
    vandrelCursorContext(devices, VandrelCursorContext::interactive);
    // The menu lives as long as the panel and only its actions are exchanged, so the pointer given
    // out by deviceMenu() stays valid across rebuilds.
    deviceMenu_ = new QMenu(this);
    deviceMenu_->setFont(VX::textFont(12, VXWeight::regular));
    // A popup, not a nested event loop: an attach may come while it is open.
    connect(devices, &QToolButton::clicked, this, [this, devices] {
        deviceMenu_->popup(devices->mapToGlobal(QPoint(0, devices->height())));
    });
    header->addWidget(devices);
    column->addLayout(header);

    scenes_ = new InputScenesRow(store_, this);
    column->addWidget(scenes_);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    boxList_ = new QWidget;
    boxColumn_ = new QVBoxLayout(boxList_);
    boxColumn_->setContentsMargins(0, 0, 0, 0);
    boxColumn_->setSpacing(8);
    scroll->setWidget(boxList_);
    // This has to follow setWidget(), which turns the widget's background fill on; set earlier, it
    // would be undone and the panel's own background would be covered.
    boxList_->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    column->addWidget(inputRoutingLabel("mix inputs · record the sum",
                                        inputRoutingFont(InputRoutingText::caption), VX::muted,
                                        this));

    // The subscriptions go into watches_, the last member, so they are destroyed before the other
    // members that these callbacks use.
    watches_.push_back(store_.devices().subscribe([this](const auto&) { rebuildBoxes(); }));
    const auto menu = [this](const auto&) { rebuildDeviceMenu(); };
    watches_.push_back(store_.availableDevices().subscribe(menu));
    watches_.push_back(store_.enabledUIDs().subscribe(menu));
    rebuildBoxes();
    rebuildDeviceMenu();

    // Integer division gives 33 ms, a little over 30 ticks a second.
    meters_.setInterval(std::chrono::milliseconds(1000 / 30));
    connect(&meters_, &QTimer::timeout, this, [this] { refreshLive(); });
    meters_.start();
}

void InputRoutingPanel::refreshLive() {
    for (auto* box : boxes_)
        box->refreshLive();
}

void InputRoutingPanel::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), VX::bg);
}

// Every box is made anew, even for a device that was there before, so nothing may keep a pointer
// from boxes() across a change of devices.
void InputRoutingPanel::rebuildBoxes() {
    // An old box may be handling the event that led here: it goes afterwards.
    boxes_.clear();
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately; the trailing stretch has no widget at all. Hiding matters because an old box
    // remains a child of boxList_ until the event loop deletes it, and would show among the new
    // ones.
    while (QLayoutItem* item = boxColumn_->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    const auto& devices = store_.devices().get();
    if (devices.empty())
        boxColumn_->addWidget(inputRoutingLabel("+ DEVICE adds an input",
                                                inputRoutingFont(InputRoutingText::emptyDevices),
                                                VX::muted, boxList_));
    for (const auto& device : devices) {
        // The callback copies the UID and not the device pointer, so that a box never keeps its
        // device store alive.
        auto* box = new DeviceInputRoutingPanel(
            device, viewTuning_, [this, uid = device->deviceUID()] { store_.toggleDevice(uid); },
            boxList_);
        boxColumn_->addWidget(box);
        boxes_.push_back(box);
    }
    // Takes up the spare height, so that a few boxes stay at the top.
    boxColumn_->addStretch(1);
}

// actions() returns a list of its own, so removing from the menu does not disturb the loop. The
// enabled devices decide only the tick, which is part of the item's text; the order is that of
// availableDevices().
void InputRoutingPanel::rebuildDeviceMenu() {
    // The item being triggered may be among them: they go once it is done.
    for (QAction* old : deviceMenu_->actions()) {
        deviceMenu_->removeAction(old);
        old->deleteLater();
    }
    const auto& enabled = store_.enabledUIDs().get();
    for (const auto& device : store_.availableDevices().get()) {
        const bool on = std::find(enabled.begin(), enabled.end(), device.uid) != enabled.end();
        auto* item =
            deviceMenu_->addAction(QString(on ? "✓ " : "") + QString::fromStdString(device.name));
        connect(item, &QAction::triggered, this,
                [this, uid = device.uid] { store_.toggleDevice(uid); });
    }
}

} // namespace kr
