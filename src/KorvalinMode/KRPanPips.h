#pragma once

#include "Views/Legacy/PanIndicator.h"

#include <QWidget>
#include <array>

namespace kr {

// The input pan as a small V of seven bars, short in the centre and tall at
// the ends, the one nearest the pan lit.
class KRPanPips final : public QWidget {
public:
    static constexpr std::array<float, 7> steps = PanIndicator::positions;
    static constexpr std::array<double, 7> heights{12, 9, 6, 3, 6, 9, 12};

    // The legacy header's rule: the step nearest the pan, the earlier of two.
    static int litIndex(float pan);

    explicit KRPanPips(float pan, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float pan_;
};

} // namespace kr
