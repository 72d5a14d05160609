/*
 * Paints and runs a push button in one of two looks, asking for the current UI mode whenever it
 * paints, sizes itself or judges a release. A left press sets pressed_, and the left release that
 * follows clears it and may run the action. When the stored look changes, layOut sets the size
 * again and drops a press in progress.
 */
#include "Views/Controls/LooperButton.h"

#include "Kit/VXToolButtonStyle.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "Platform/Qt/TiedSubscription.h"
#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kr {

namespace {

constexpr double kKorvalinMinimum = 24;
constexpr double kKorvalinMinimumFont = 11;
constexpr double kLegacyRadius = 2;

bool legacy() {
    return UIPrefKey::currentMode() == UIMode::legacy;
}

} // namespace

LooperButton::LooperButton(QString label, bool active, QString hint, double width, double height,
                           double fontSize, std::function<void()> action, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), active_(active), width_(width), height_(height),
      fontSize_(fontSize), action_(std::move(action)),
      look_(UIPrefKey::kUIMode, std::string(rawValue(UIMode::korvalin))) {
    setToolTip(hint);
    vandrelCursorContext(this, VandrelCursorContext::interactive);
    // The callback ignores the string it is given, because layOut reads the mode through UIPrefKey
    // itself.
    tieSubscription(*this, look_.subscribe([this](const std::string&) { layOut(); }));
    layOut();
}

// A repaint is enough, as the size comes from the asked width and height and not from the caption.
void LooperButton::setLabel(const QString& label) {
    if (label == label_) return;
    label_ = label;
    update();
}

void LooperButton::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    update();
}

QFont LooperButton::captionFont() const {
    if (legacy()) return KorvalinFonts::brand(fontSize_);
    return VX::textFont(std::max(fontSize_, kKorvalinMinimumFont), VXWeight::semibold);
}

void LooperButton::layOut() {
    // Each side is raised to the minimum separately: an asked 18 × 30 becomes 24 × 30 in Korvalin
    // and stays 18 × 30 in legacy. Fractions round up, so a legacy width of 20.5 gives 21.
    const bool isLegacy = legacy();
    const double w = isLegacy ? width_ : std::max(width_, kKorvalinMinimum);
    const double h = isLegacy ? height_ : std::max(height_, kKorvalinMinimum);
    setFixedSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
    // A press begun before the change is forgotten, so its release finds pressed_ false and runs
    // nothing.
    pressed_ = false;
    update();
}

void LooperButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(captionFont());
    if (legacy())
        paintLegacy(painter);
    else
        paintKorvalin(painter);
}

void LooperButton::paintLegacy(QPainter& painter) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kLegacyRadius, kLegacyRadius);
    painter.setClipPath(shape);
    // The pressed grey wins over the active blue, so an active button still shows that it is held
    // down.
    QColor fill = pressed_  ? QColor::fromRgbF(0.52f, 0.52f, 0.52f, 0.95f)
                  : active_ ? QColor::fromRgbF(0.25f, 0.5f, 0.85f, 0.9f)
                            : QColor::fromRgbF(0.16f, 0.16f, 0.16f, 0.9f);
    painter.fillRect(rect(), fill);
    painter.setPen(QColor::fromRgbF(0.86f, 0.86f, 0.86f));
    painter.drawText(rect(), Qt::AlignCenter, label_);
}

void LooperButton::paintKorvalin(QPainter& painter) {
    const auto colors = VXToolButtonStyle::colors(pressed_, active_, false, VX::accent);
    painter.fillRect(rect(), colors.background);
    painter.setPen(colors.foreground);
    painter.drawText(rect(), Qt::AlignCenter, label_);
}

void LooperButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (!pressed_) {
        pressed_ = true;
        update();
    }
}

void LooperButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    update();
    // Legacy counts the release anywhere; the kit button only over itself.
    const bool counts = legacy() || rect().contains(event->position().toPoint());
    // By now pressed_ is false, so an action that asks isPressed sees the button up. An empty
    // action is allowed and skipped.
    if (counts && action_) action_();
}

} // namespace kr
