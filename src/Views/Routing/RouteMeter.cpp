/*
 * Turns a linear peak into a bar and a spoken description.
 */
#include "Views/Routing/RouteMeter.h"

#include "Platform/Text/DecimalText.h"
#include "Theme/VX.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kr {
namespace {
constexpr float kSilent = 0.001f;
constexpr float kClip = 0.98f;
} // namespace

RouteMeter::RouteMeter(QWidget* parent) : QWidget(parent) {
    setFixedHeight(5);
    setAccessibleName("Input level");
    setAccessibleDescription(valueText(peak_));
}

void RouteMeter::setPeak(float peak, bool audible) {
    // An unchanged value costs no repaint, however often it is set.
    if (peak == peak_ && audible == audible_) return;
    peak_ = peak;
    audible_ = audible;
    setAccessibleDescription(valueText(peak));
    update();
}

double RouteMeter::level(float peak) {
    // Written as a negation so that NaN also counts as silent.
    if (!(peak > kSilent)) return 0.0;
    // A peak of 0.1 is −20 dB, so (−20 + 60) / 60 fills two thirds; peaks above 1 stop at full
    // width.
    return std::clamp((20.0 * std::log10(peak) + 60.0) / 60.0, 0.0, 1.0);
}

QString RouteMeter::valueText(float peak) {
    if (!(peak > kSilent)) return "Silent";
    return QString::fromStdString(cFormat("%.0f dB", 20.0 * std::log10(peak)));
}

void RouteMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), VX::well);
    const QColor bar = peak_ > kClip ? VX::rec : audible_ ? VX::accentHi : VX::muted;
    painter.fillRect(QRectF(0, 0, width() * level(peak_), height()), bar);
}

} // namespace kr
