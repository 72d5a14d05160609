#pragma once

#include <QWidget>
#include <array>

class QPainter;

namespace kr {

// The input pan as seven pips, tall at the ends and short in the centre, the
// one nearest the pan lit.
class PanIndicator final : public QWidget {
public:
    static constexpr std::array<float, 7> positions{-1, -0.66f, -0.33f, 0, 0.33f, 0.66f, 1};
    static constexpr std::array<double, 7> heightFactors{4, 3, 2, 1, 2, 3, 4};
    static constexpr double kPipWidth = 2;
    static constexpr double kPipSpacing = 1;
    static constexpr double kHeight = 10;
    static constexpr double kWidth = 7 * kPipWidth + 6 * kPipSpacing;

    // The pip nearest the pan; the left one of two as near (and pip 0 for NaN).
    static int litIndex(float pan);
    // The pips in a row centred vertically on `centreY`, from `left`.
    static void draw(QPainter& painter, double left, double centreY, float pan);

    explicit PanIndicator(float pan, QWidget* parent = nullptr);
    void setPan(float pan);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float pan_;
};

} // namespace kr
