#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <vector>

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

// A colour of sRGB components and opacity 0 ... 1.
inline QColor rgbF(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// A colour at an opacity over an opaque one, as 8-bit sRGB blending gives it.
inline QColor over(const QColor& top, double alpha, const QColor& below) {
    const auto mix = [alpha](int a, int b) {
        return int(std::lround(alpha * a + (1 - alpha) * b));
    };
    return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()),
                  mix(top.blue(), below.blue()));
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

// The widgets of a type below the root that would show with it, in creation
// order. By dynamic type: the views' own widget classes carry no meta-object.
template <class W> std::vector<W*> widgetsOf(const QWidget& root) {
    std::vector<W*> out;
    for (QWidget* child : root.findChildren<QWidget*>())
        if (auto* typed = dynamic_cast<W*>(child); typed && typed->isVisibleTo(&root))
            out.push_back(typed);
    return out;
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

// Presses and releases a button (the left one unless told) at the point of the
// widget under it, as Qt's own hit testing picks it (mouse-transparent widgets
// are skipped).
inline void click(QWidget& root, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = {}) {
    QWidget* target = root.childAt(at);
    if (!target) target = &root;
    const QPointF local = target->mapFrom(&root, QPointF(at));
    const QPointF global = root.mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, modifiers);
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(target, &release);
}

} // namespace kr::test
