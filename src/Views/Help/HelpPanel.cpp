/*
 * Paints the background for a help panel in the look that is current at the time of the call, so a
 * widget using it must repaint when the look changes.
 */
#include "Views/Help/HelpPanel.h"

#include "State/UIPrefKey.h"

#include <QPainter>
#include <QPainterPath>

namespace kr::HelpPanel {

namespace {
constexpr double kLegacyRadius = 6;
} // namespace

QColor grey(float level) {
    return QColor::fromRgbF(level, level, level);
}

void paint(QPainter& painter, const QRectF& rect, const QColor& korvalinFill) {
    if (UIPrefKey::currentMode() == UIMode::korvalin) {
        painter.fillRect(rect, korvalinFill);
        return;
    }
    // The hint set below would otherwise stay on the caller's painter and affect what it draws
    // next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline's pixel row lies inside the panel, not half outside it.
    QPainterPath card;
    card.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kLegacyRadius, kLegacyRadius);
    painter.fillPath(card, legacyFill);
    QPen outline(grey(0.15f), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    outline.setMiterLimit(10);
    painter.strokePath(card, outline);
    painter.restore();
}

} // namespace kr::HelpPanel
