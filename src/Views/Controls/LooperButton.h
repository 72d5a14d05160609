#pragma once

#include "Platform/Settings/DefaultsValue.h"

#include <QFont>
#include <QWidget>
#include <functional>
#include <string>

namespace kr {

// The standard push button of both looks, read from "uiMode" at every paint.
// Legacy: a flat block of exactly the asked size with a pixel-font caption; a
// press counts wherever it is released. Korvalin: the kit's tool button, at
// least 24 × 24, firing on a click released over it.
class LooperButton final : public QWidget {
public:
    LooperButton(QString label, bool active, QString hint, double width, double height,
                 double fontSize, std::function<void()> action, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setActive(bool active);

    const QString& label() const { return label_; }
    bool isActive() const { return active_; }
    bool isPressed() const { return pressed_; }
    // The caption face of the look now.
    QFont captionFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layOut();
    void paintLegacy(QPainter& painter);
    void paintKorvalin(QPainter& painter);

    QString label_;
    bool active_;
    double width_;
    double height_;
    double fontSize_;
    std::function<void()> action_;
    bool pressed_ = false;
    DefaultsValue<std::string> look_;
};

} // namespace kr
