#pragma once

#include <QColor>
#include <QWidget>

namespace kr {

// A level strip beside the zoomed view: the whole strip brightens from its
// base colour toward white as the level rises. Sized by its parent.
class KerfinInputMeter final : public QWidget {
public:
    KerfinInputMeter(float level, QColor baseColor, QWidget* parent = nullptr);

    void setLevel(float level);
    float level() const { return level_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float level_;
    QColor baseColor_;
};

} // namespace kr
