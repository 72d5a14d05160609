#pragma once

#include <QAbstractButton>
#include <functional>

namespace kr {

// A plain text button of the plug-in panels ("ON", "BYP", "UI", "✕"). The
// editor style pads it 6 × 2 and puts a look-dependent plate behind it: a
// VX lift fill in the Korvalin look, a 1-pt outline of radius 3 in the
// legacy look.
class PluginTextButton final : public QAbstractButton {
public:
    enum class Style { plain, editor };

    PluginTextButton(const QString& text, const QFont& font, const QColor& color, Style style,
                     std::function<void()> action, QWidget* parent = nullptr);

    void setLook(const QString& text, const QColor& color);
    // The legacy outline's colour; the accent at some opacity.
    void setOutline(const QColor& outline) { outline_ = outline; }
    QColor color() const { return color_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    QColor outline_;
    Style style_;
};

} // namespace kr
