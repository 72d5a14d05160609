#pragma once

#include <QColor>
#include <QWidget>

namespace kr {

// A filled circle of the given diameter, centred in its box: the mark in
// front of a status word.
class CircleMark final : public QWidget {
public:
    CircleMark(double size, const QColor& color, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
    QColor color_;
};

// The circle, then the text in the font and colour, in one row.
QWidget* circleMarked(const QString& text, double circleSize, const QFont& font,
                      const QColor& color, QWidget* parent);

} // namespace kr
