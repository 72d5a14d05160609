/*
 * Draws eight dots on a circle and moves the brightest one clockwise by a step every 100 ms, a
 * full turn in 800 ms. The timer runs only between the show and hide events.
 */
#include "Views/Library/ProgressSpinner.h"

#include <QPainter>
#include <QTimerEvent>
#include <cmath>
#include <numbers>

namespace kr {
namespace {
constexpr int kDots = 8;
constexpr int kSize = 14;
constexpr int kStepMilliseconds = 100;
} // namespace

ProgressSpinner::ProgressSpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize, kSize);
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double radius = kSize / 2.0 - 2;
    for (int dot = 0; dot < kDots; ++dot) {
        const double angle = 2 * std::numbers::pi * dot / kDots;
        // Steps since the dot was brightest. Adding kDots keeps the remainder from going negative:
        // phase 1 and dot 3 give 6, hence opacity 0.25.
        const int age = (phase_ - dot + kDots) % kDots;
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.85f - 0.1f * static_cast<float>(age)));
        painter.drawEllipse(centre + QPointF(std::sin(angle), -std::cos(angle)) * radius, 1.4, 1.4);
    }
}

void ProgressSpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    phase_ = (phase_ + 1) % kDots;
    update();
}

void ProgressSpinner::showEvent(QShowEvent*) {
    timer_.start(kStepMilliseconds, this);
}

void ProgressSpinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

} // namespace kr
