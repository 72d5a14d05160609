/*
 * Paints a pan value as a fixed-size row of bars centred on one horizontal line, with the lit bar
 * chosen by PanIndicator's rule. The pan is taken at construction.
 */
#include "KorvalinMode/KRPanPips.h"

#include "Theme/VX.h"
#include "Views/Legacy/PanIndicator.h"

#include <QPainter>
#include <cmath>

namespace kr {

namespace {
constexpr double kBarWidth = 2;
constexpr double kSpacing = 2;
constexpr double kHeight = 14;
} // namespace

int KRPanPips::litIndex(float pan) {
    return PanIndicator::litIndex(pan);
}

KRPanPips::KRPanPips(float pan, QWidget* parent) : QWidget(parent), pan_(pan) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KRPanPips::sizeHint() const {
    // Gaps lie only between bars: seven bars of 2 and six gaps of 2 give 26 by 14.
    const double n = static_cast<double>(steps.size());
    return {static_cast<int>(n * kBarWidth + (n - 1) * kSpacing), static_cast<int>(kHeight)};
}

void KRPanPips::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int lit = litIndex(pan_);
    const double top = (height() - kHeight) / 2;
    for (size_t k = 0; k < steps.size(); ++k) {
        const double h = heights[k];
        // Centres each bar in the 14 points: the middle one, 3 high, starts 5.5 below top.
        const QRectF bar(static_cast<double>(k) * (kBarWidth + kSpacing), top + (kHeight - h) / 2,
                         kBarWidth, h);
        painter.fillRect(bar, static_cast<int>(k) == lit ? VX::accentHi
                                                         : VX::withOpacity(VX::muted, 0.35));
    }
}

} // namespace kr
