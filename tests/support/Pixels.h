#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <initializer_list>

namespace kr::test {

// Whether two colours agree within a step of 8 bits per channel (alpha too).
inline bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// The colour as an image holds it when painted over nothing: 8-bit premultiplied
// alpha, read back unpremultiplied.
inline QColor asPainted(const QColor& color) {
    QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
    one.fill(Qt::transparent);
    one.setPixelColor(0, 0, color);
    return one.pixelColor(0, 0);
}

// What a pixel shows after painting these colours in order over nothing.
inline QColor painted(std::initializer_list<QColor> layers) {
    QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
    one.fill(Qt::transparent);
    QPainter painter(&one);
    for (const QColor& layer : layers)
        painter.fillRect(0, 0, 1, 1, layer);
    painter.end();
    return one.pixelColor(0, 0);
}

// Sends one left-button event straight to the widget, at a point in its own
// coordinates, as a pointer grab delivers it (the point may lie outside).
inline void mouse(QWidget& widget, QEvent::Type type, QPointF at,
                  Qt::KeyboardModifiers modifiers = {}) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton, held, modifiers);
    QCoreApplication::sendEvent(&widget, &event);
}

// Presses and releases the left button at the point of the widget under it, as
// Qt's own hit testing picks it (mouse-transparent widgets are skipped).
inline void click(QWidget& root, QPoint at) {
    QWidget* target = root.childAt(at);
    if (!target) target = &root;
    const QPointF local = target->mapFrom(&root, QPointF(at));
    const QPointF global = root.mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        {});
    QCoreApplication::sendEvent(target, &release);
}

} // namespace kr::test
