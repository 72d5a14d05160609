/*
 * Shows one plug-in slot from a stored copy of its AUSlotInfo and turns clicks into callbacks.
 * Data comes in through setInfo, which sets texts and visibility, and setAvailable, which fills
 * the picker's menu; both painting methods read the stored copy. A click changes nothing in the
 * card itself: it calls the owner's callback, if one is set, and the card keeps its state until
 * setInfo is called again.
 */
#include "Views/Plugins/AUSlotCard.h"

#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"
#include "Views/Plugins/ColoredLabel.h"
#include "Views/Plugins/PaintedMenuButton.h"
#include "Views/Plugins/PluginTextButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace kr {

namespace {

constexpr QSize kCardSize{160, 80};
// Height of the blank strip that stands in for the button row while no plug-in is loaded.
constexpr int kEmptyRowHeight = 18;

QColor white(float opacity) {
    return QColor::fromRgbF(1, 1, 1, opacity);
}

} // namespace

AUSlotCard::AUSlotCard(const QString& label, const QColor& color, Callbacks callbacks,
                       QWidget* parent)
    : QWidget(parent), color_(color), callbacks_(std::move(callbacks)) {
    setFixedSize(kCardSize);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(6);

    // White at 0.4, the least that reads at 3 : 1 on the card.
    stack->addWidget(coloredLabel(label, KorvalinFonts::secondary(9), white(0.4f), this));

    picker_ = new PaintedMenuButton(
        [this](QPainter& painter, const QRect& area) { paintPicker(painter, area); }, this);
    picker_->setFont(KorvalinFonts::brand(13));
    picker_->setFixedHeight(QFontMetrics(picker_->font()).height());
    picker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stack->addWidget(picker_);

    buttons_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    bypass_ = new PluginTextButton(
        "ON", KorvalinFonts::secondary(9), color_, PluginTextButton::Style::plain,
        [this] {
            // Asks for the opposite of the state last given to setInfo: with bypass false, the
            // callback gets true.
            if (callbacks_.onBypass) callbacks_.onBypass(!info_.bypass);
        },
        buttons_);
    editor_ = new PluginTextButton(
        "UI", KorvalinFonts::secondary(9), color_, PluginTextButton::Style::editor,
        [this] {
            if (callbacks_.onOpenUI) callbacks_.onOpenUI();
        },
        buttons_);
    editor_->setOutline(withAlpha(color_, 0.4f));
    row->addStretch();
    row->addWidget(bypass_);
    row->addWidget(editor_);
    row->addStretch();
    stack->addWidget(buttons_);
    emptySpace_ = new QWidget(this);
    emptySpace_->setFixedHeight(kEmptyRowHeight);
    stack->addWidget(emptySpace_);
    stack->addStretch();

    // Both calls use the picker, buttons and spacer, so they come after all of these are built.
    setInfo(AUSlotInfo::empty);
    setAvailable({});
}

void AUSlotCard::setInfo(const AUSlotInfo& info) {
    info_ = info;
    buttons_->setVisible(info.loaded);
    emptySpace_->setVisible(!info.loaded);
    bypass_->setLook(info.bypass ? "BYP" : "ON", info.bypass ? white(0.35f) : color_);
    picker_->setText(info.loaded ? QString::fromStdString(info.name) : QStringLiteral("—"));
    update();
}

void AUSlotCard::setAvailable(const std::vector<AUComponentInfo>& available) {
    QMenu& menu = picker_->clearedMenu();
    menu.addAction("None", this, [this] {
        if (callbacks_.onUnload) callbacks_.onUnload();
    });
    menu.addSeparator();
    // Each entry captures its component by value, since the list belongs to the caller and may be
    // gone by the time the entry is chosen.
    for (const AUComponentInfo& component : available)
        menu.addAction(QString::fromStdString(component.name + " — " + component.manufacturerName),
                       this, [this, component] {
                           if (callbacks_.onLoad) callbacks_.onLoad(component);
                       });
}

void AUSlotCard::paintPicker(QPainter& painter, const QRect& area) const {
    painter.setFont(picker_->font());
    painter.setPen(info_.loaded ? color_ : white(0.4f));
    // Only the drawn title is shortened to the width; the picker keeps the full name as its text.
    const QString title =
        QFontMetrics(picker_->font()).elidedText(picker_->text(), Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, title);
}

void AUSlotCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool legacy = UIPrefKey::currentMode() == UIMode::legacy;
    const QColor fill = white(info_.loaded ? 0.08f : 0.05f);
    if (!legacy) {
        painter.fillRect(rect(), fill);
        return;
    }
    painter.setPen(QPen(info_.loaded ? withAlpha(color_, 0.3f) : white(0.1f), 1));
    painter.setBrush(fill);
    // Half a pixel in on each side keeps the 1-pixel outline whole within the widget: 160 × 80
    // becomes a path of 159 × 79.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

} // namespace kr
