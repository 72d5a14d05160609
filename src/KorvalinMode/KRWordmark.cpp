#include "KorvalinMode/KRWordmark.h"

#include "KorvalinMode/KRGlow.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"

#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kr {

namespace {

const QString kName = QStringLiteral("KORVALIN");
constexpr double kFontSize = 28;
constexpr double kGlowRadius = 10;
constexpr double kEaseSeconds = 0.08;
// The shown level moves in steps this fine: a finer change turns no pixel.
constexpr double kLevelSteps = 256;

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

KRWordmark::KRWordmark(QWidget* parent, FrameClock& clock)
    : QAbstractButton(parent), ease_(clock), glow_(new KRGlow(VX::accentHi, kGlowRadius, this)) {
    setFont(wordmarkFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("About Korvalin"));
    setAccessibleName(QStringLiteral("About Korvalin"));
    setGraphicsEffect(glow_);
    glow_->setStrength(0);
}

// A steady output, whose peak wavers by a hair from one sync to the next,
// leaves the wordmark still instead of repainting it with every sync.
void KRWordmark::setPeak(float peak) {
    const double target = std::round(level(peak) * kLevelSteps) / kLevelSteps;
    if (target == target_) return;
    target_ = target;
    const double from = shown_;
    ease_.run(kEaseSeconds, [this, from, target](double done) {
        show(done >= 1 ? target : from + (target - from) * done);
    });
}

// Only a new level repaints: the ease's first step shows the level already shown.
void KRWordmark::show(double level) {
    if (level == shown_) return;
    shown_ = level;
    glow_->setStrength(0.6 * level);
    update();
}

QSize KRWordmark::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(kName), metrics.height()};
}

// Drawn once per size and scale: filling the outline with the gradient costs
// far more than laying down an image, and the level repaints every frame.
void KRWordmark::drawFaces(double scale) {
    const QFontMetricsF metrics(font());
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    const double left = (width() - metrics.horizontalAdvance(kName)) / 2;
    QPainterPath text;
    text.addText(left, baseline, font(), kName);
    QLinearGradient gradient(0, height(), 0, 0);
    gradient.setColorAt(0, VX::accent);
    gradient.setColorAt(1, VX::accentHi);
    const auto face = [&](const QBrush& brush) {
        QImage image(size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(text, brush);
        return image;
    };
    face_ = face(gradient);
    white_ = face(Qt::white);
}

void KRWordmark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The scale of the pixels really painted, also when rendered into an image.
    const double scale = painter.paintEngine()->paintDevice()->devicePixelRatioF();
    if (face_.size() != size() * scale || face_.devicePixelRatio() != scale) drawFaces(scale);
    painter.drawImage(QPointF(0, 0), face_);
    if (shown_ > 0) {
        painter.setOpacity(0.9 * shown_);
        painter.drawImage(QPointF(0, 0), white_);
    }
}

} // namespace kr
