#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

namespace kr {

// One binding as a chip: its text and a cross that removes it.
class Chip final : public QWidget {
public:
    Chip(const QString& text, const QColor& accent, std::function<void()> onRemove,
         QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    bool chipHover() const { return chipHover_; }
    bool xHover() const { return xHover_; }
    // The circle of the cross, in the chip's coordinates.
    QRectF crossRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHover(bool chip, bool cross);

    QString text_;
    QColor accent_;
    std::function<void()> onRemove_;
    bool chipHover_ = false;
    bool xHover_ = false;
    bool pressedOnCross_ = false;
};

} // namespace kr
