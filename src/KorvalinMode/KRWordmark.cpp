#include "KorvalinMode/KRWordmark.h"

#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kr {

namespace {

const QString kName = QStringLiteral("KORVALIN");
constexpr double kFontSize = 28;
constexpr double kGlowRadius = 10;
constexpr int kEaseMs = 80;

QFont wordmarkFont() {
    QFont font(QString::fromLatin1(KorvalinFonts::kMicro5Family));
    VX::setFontSize(font, kFontSize);
    return font;
}

} // namespace

double KRWordmark::level(float peak) {
    if (!(peak > 0.0001f)) return 0;
    return std::clamp((20 * std::log10(static_cast<double>(peak)) + 80) / 80, 0.0, 1.0);
}

KRWordmark::KRWordmark(QWidget* parent)
    : QAbstractButton(parent), glow_(new QGraphicsDropShadowEffect(this)) {
    setFont(wordmarkFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("About Korvalin"));
    setAccessibleName(QStringLiteral("About Korvalin"));
    glow_->setOffset(0, 0);
    glow_->setBlurRadius(kGlowRadius);
    setGraphicsEffect(glow_);
    animation_.setDuration(kEaseMs);
    animation_.setEasingCurve(QEasingCurve::OutQuad);
    connect(&animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { show(value.toDouble()); });
    show(0);
}

void KRWordmark::setPeak(float peak) {
    const double target = level(peak);
    if (target == target_) return;
    target_ = target;
    animation_.stop();
    animation_.setStartValue(shown_);
    animation_.setEndValue(target);
    animation_.start();
}

void KRWordmark::show(double level) {
    shown_ = level;
    glow_->setColor(VX::withOpacity(VX::accentHi, 0.6 * level));
    update();
}

QSize KRWordmark::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(kName), metrics.height()};
}

void KRWordmark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(font());
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    const double left = (width() - metrics.horizontalAdvance(kName)) / 2;
    QPainterPath text;
    text.addText(left, baseline, font(), kName);
    QLinearGradient gradient(0, height(), 0, 0);
    gradient.setColorAt(0, VX::accent);
    gradient.setColorAt(1, VX::accentHi);
    painter.fillPath(text, gradient);
    if (shown_ > 0) painter.fillPath(text, QColor::fromRgbF(1, 1, 1, float(0.9 * shown_)));
}

} // namespace kr
