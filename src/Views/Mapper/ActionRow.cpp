/*
 * Lays out one action as four cells: three of fixed width, and the binding chips, which take the
 * space left over. The constructor builds all the children and passes the callbacks on to the
 * chips and the Listen button. The row itself keeps just the accent, the stripe flag and the hover
 * flag, so a change in the action or its bindings needs a new row. Entering and leaving flip the
 * hover flag and repaint the background.
 */
#include "Views/Mapper/ActionRow.h"

#include "Views/Controls/MapperStyle.h"
#include "Views/Mapper/BindingChips.h"
#include "Views/Mapper/ElidedLabel.h"
#include "Views/Mapper/ListenButton.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kr {

namespace {

constexpr int kPadY = 7;

// The category's raw value on a capsule (square in the Korvalin look).
class CategoryBadge final : public QWidget {
public:
    CategoryBadge(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
        setObjectName("badge");
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Text width and line height plus the padding on both sides: a text of 40 by 12 gives a badge
    // of 52 by 16.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text_) + 2 * kBadgePadX,
                metrics.height() + 2 * kBadgePadY};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintMapperShape(painter, QRectF(rect()), 100, QColor::fromRgbF(1, 1, 1, 0.06f),
                         Qt::transparent);
        painter.setFont(font());
        painter.setPen(ToolkitStyle::secondary);
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }
    // The size hint depends on the font, which categoryColumn sets only after construction, so the
    // layout has to be told to ask again. This runs for each kind of change event, not just a new
    // font.
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        updateGeometry();
    }

private:
    static constexpr int kBadgePadX = 6;
    static constexpr int kBadgePadY = 2;
    QString text_;
};

// The width does not follow the content, so cells line up from row to row whatever their text.
QWidget* fixedColumn(int width, QWidget* parent) {
    auto* column = new QWidget(parent);
    column->setFixedWidth(width);
    return column;
}

} // namespace

// Name, category and Listen take 220 + 110 + 90, the three gaps 24 and the side margins 28: 472 in
// all. The chips have the only stretch and get the rest, 228 in a row 700 wide.
ActionRow::ActionRow(const RegisteredAction& action, const std::vector<InputBinding>& bindings,
                     const QColor& accent, bool editable, bool zebra,
                     std::function<void(const UUID&)> onRemove, std::function<void()> onListen,
                     QWidget* parent)
    : QWidget(parent), accent_(accent), zebra_(zebra) {
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
    layout->setSpacing(kSpacing);
    layout->addWidget(nameColumn(action), 0, Qt::AlignVCenter);
    layout->addWidget(categoryColumn(action), 0, Qt::AlignVCenter);
    auto* chips = new BindingChips(bindings, accent, std::move(onRemove), this);
    chips->setObjectName("chips");
    layout->addWidget(chips, 1, Qt::AlignVCenter);
    layout->addWidget(listenColumn(editable, std::move(onListen)), 0, Qt::AlignVCenter);
}

QWidget* ActionRow::nameColumn(const RegisteredAction& action) {
    QWidget* column = fixedColumn(kNameWidth, this);
    column->setObjectName("name");
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(1);
    auto* name = new ElidedLabel(QString::fromStdString(action.name), column);
    name->setFont(mapperFont(12, VXWeight::regular));
    setTextColor(*name, ToolkitStyle::primary);
    auto* id = new ElidedLabel(QString::fromStdString(action.id), column);
    id->setObjectName("id");
    id->setFont(mapperFont(10, VXWeight::regular, FontDesign::monospaced));
    setTextColor(*id, ToolkitStyle::tertiary);
    id->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(name);
    stack->addWidget(id);
    return column;
}

QWidget* ActionRow::categoryColumn(const RegisteredAction& action) {
    QWidget* column = fixedColumn(kCategoryWidth, this);
    auto* layout = new QHBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* badge =
        new CategoryBadge(QString::fromStdString(std::string(rawValue(action.category))), column);
    badge->setFont(mapperFont(10, VXWeight::medium));
    layout->addWidget(badge, 0, Qt::AlignLeft | Qt::AlignVCenter);
    return column;
}

// The column is made even when the row is not editable, so the chips keep the same width; it is
// then empty and onListen is dropped.
QWidget* ActionRow::listenColumn(bool editable, std::function<void()> onListen) {
    QWidget* column = fixedColumn(kListenWidth, this);
    column->setObjectName("listen");
    auto* layout = new QHBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    if (editable)
        layout->addWidget(new ListenButton(accent_, std::move(onListen), column), 0,
                          Qt::AlignRight | Qt::AlignVCenter);
    return column;
}

// Both fills are translucent, so a hovered stripe shows both. Children paint after their parent
// and so lie on top.
void ActionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (zebra_) painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.015f));
    if (hovering_) painter.fillRect(rect(), VX::withOpacity(accent_, 0.08));
}

// Moving on to a child, such as a chip, sends the row no leave event, so the tint stays while the
// pointer is anywhere inside.
void ActionRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    update();
}

void ActionRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    update();
}

} // namespace kr
