#pragma once

#include <QWidget>
#include <array>

namespace kr {

// The input pan as a small V of seven bars, short in the centre and tall at
// the ends, the one nearest the pan lit.
class KRPanPips final : public QWidget {
public:
    static constexpr std::array<float, 7> steps{-1, -0.66f, -0.33f, 0, 0.33f, 0.66f, 1};
    static constexpr std::array<double, 7> heights{12, 9, 6, 3, 6, 9, 12};

    // The step nearest the pan; the earlier one when two are as near.
    static int litIndex(float pan);

    explicit KRPanPips(float pan, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float pan_;
};

} // namespace kr
