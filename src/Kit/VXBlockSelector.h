#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace kr {

// A pixel-block check square: the muted empty square, and the tint square
// inset within it when on.
class VXBlockSelector final : public QWidget {
public:
    VXBlockSelector(bool isOn, const QColor& tint, double size, double inset,
                    QWidget* parent = nullptr);

    void setOn(bool isOn);

    // Paints the square into the rectangle; the toggle paints with it too.
    static void paint(QPainter& painter, const QRectF& square, bool isOn, const QColor& tint,
                      double inset);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isOn_;
    QColor tint_;
    double size_;
    double inset_;
};

} // namespace kr
