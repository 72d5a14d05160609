/*
 * Looks the slot's unit up once, in the constructor, and then either embeds its editor in a
 * container that fills the widget or leaves container_ null. paintEvent takes that null as the
 * sign to write the message.
 */
#include "Views/Plugins/AUPluginWindowView.h"

#include "Audio/AUPluginHost.h"
#include "Views/Plugins/AUContainerViewController.h"

#include <QPainter>
#include <QVBoxLayout>
#include <utility>

namespace kr {

namespace {

const QColor kWindowBackground = QColor::fromRgbF(0.06f, 0.06f, 0.08f);
constexpr QSize kNoPluginMinimum{300, 200};

std::shared_ptr<PluginUnit> loadedUnit(AUPluginHost* host, const std::string& slotKey) {
    if (!host) return nullptr;
    const auto found = host->loadedUnits().find(slotKey);
    return found == host->loadedUnits().end() ? nullptr : found->second;
}

} // namespace

// slotKey_ is declared before unit_, so the lookup reads the key already moved into the member;
// the parameter is spent by then.
AUPluginWindowView::AUPluginWindowView(std::string slotKey, AUPluginHost* pluginHost,
                                       QWidget* parent)
    : QWidget(parent), slotKey_(std::move(slotKey)), unit_(loadedUnit(pluginHost, slotKey_)) {
    if (!unit_) {
        setMinimumSize(kNoPluginMinimum);
        return;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    container_ = new AUContainerViewController(this);
    layout->addWidget(container_);
    container_->loadAUView(*unit_);
}

// The container and its editor go first, then the unit they may reach into.
AUPluginWindowView::~AUPluginWindowView() {
    // Left to QWidget's destructor, this child would be deleted only after the members, unit_
    // among them, were gone. Deleting null does nothing.
    delete container_;
}

void AUPluginWindowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kWindowBackground);
    if (container_) return;
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.4f));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No plugin loaded"));
}

} // namespace kr
