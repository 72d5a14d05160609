/*
 * Paints a tinted box holding a circular arrow beside a column of lines: a fixed heading, then one
 * line per name. setConflicts() swaps the name lines when the list differs from the one kept in
 * conflicts_, and leaves showing or hiding the banner to its owner.
 */
#include "Views/Mapper/ConflictBanner.h"

#include "Views/Controls/InputRoutingText.h"
#include "Views/Controls/MapperStyle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kr {

namespace {

const QColor kOrange = QColor::fromRgbF(1.0f, 0.65f, 0.2f);

// A circular arrow, as wide and high as the cap height of style 10 bold.
class CycleGlyph final : public QWidget {
public:
    explicit CycleGlyph(QWidget* parent) : QWidget(parent) {
        const int size = QFontMetrics(mapperFont(10, VXWeight::bold)).capHeight() + 2;
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for half the pen, 0.8, so the round stroke stays inside the
        // widget.
        const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        painter.setPen(QPen(kOrange, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Angles count in sixteenths of a degree, counter-clockwise from three o'clock: the arc
        // runs from 30° to 310° and leaves a gap of 80°.
        painter.drawArc(ring, 30 * 16, 280 * 16);
        // The arrow head at the open end of the ring.
        const QPointF tip(ring.right(), ring.center().y() - ring.height() * 0.25);
        // The tip lies a quarter of the ring's height above its centre, level with the arc's
        // start: sin 30° gives half the radius.
        QPainterPath head;
        head.moveTo(tip + QPointF(-3, -1));
        head.lineTo(tip);
        head.lineTo(tip + QPointF(0.5, -3));
        painter.drawPath(head);
    }
};

} // namespace

ConflictBanner::ConflictBanner(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    row->addWidget(new CycleGlyph(this), 0, Qt::AlignTop);
    lines_ = new QWidget(this);
    auto* stack = new QVBoxLayout(lines_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    stack->addWidget(inputRoutingLabel(QStringLiteral("Will unmap from"),
                                       mapperFont(10, VXWeight::semibold), kOrange, lines_));
    row->addWidget(lines_);
}

void ConflictBanner::setConflicts(const std::vector<std::string>& names) {
    if (names == conflicts_) return;
    conflicts_ = names;
    QLayout* stack = lines_->layout();
    // The heading stays; the name lines are made anew.
    while (stack->count() > 1) {
        // takeAt() hands over the item, which does not own its widget, so both are deleted. Index
        // 1 stays right as later lines move up: with three names the count goes 4, 3, 2, 1.
        QLayoutItem* item = stack->takeAt(1);
        delete item->widget();
        delete item;
    }
    for (const std::string& name : names)
        stack->addWidget(inputRoutingLabel(QStringLiteral("· ") + QString::fromStdString(name),
                                           mapperFont(11, VXWeight::regular), kOrange, lines_));
}

void ConflictBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMapperShape(painter, QRectF(rect()), 5, VX::withOpacity(kOrange, 0.14),
                     VX::withOpacity(kOrange, 0.5));
}

} // namespace kr
