#pragma once

#include <QColor>
#include <QMarginsF>
#include <QWidget>
#include <functional>

namespace kr {

// One text of the sampler window in the brand face at a size and colour, on
// an optional background with padding; with an action it is a plain button
// that fires on a primary-button click released over it.
class KerfinLabel final : public QWidget {
public:
    KerfinLabel(QString text, double size, QColor color, std::function<void()> action = {},
                QWidget* parent = nullptr);

    void setText(const QString& text);
    void setColor(const QColor& color);
    void setBackground(const QColor& background, QMarginsF padding);

    const QString& text() const { return text_; }
    const QColor& color() const { return color_; }
    const QColor& background() const { return background_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString text_;
    double size_;
    QColor color_;
    QColor background_ = Qt::transparent;
    QMarginsF padding_;
    std::function<void()> action_;
};

} // namespace kr
