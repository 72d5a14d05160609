#pragma once

#include "Kit/VXDiamond.h"
#include "Kit/VXDitherIn.h"
#include "Kit/VXJuice.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <optional>

class QPainter;

namespace kr {

// The stage's play cursor: the kit's gem riding on a thin play line. The
// stage model owns one and advances its springs, spin and entrance once per
// frame; draw() paints one frame of it. Main thread only.
class CursorFeel {
public:
    // Where one frame puts the cursor. x values from the tape area's left edge,
    // y values in stage coordinates.
    struct Layout {
        QRectF frame;
        // x of the line and of the gem's axis; y of the gem's tip.
        QPointF tip;
        // Half the height of the line's gap around the tip.
        double lineGap = 0;
        bool showsLine = false;
        bool suppressLine = false;
        // At least part of the gem lies over the tape area.
        bool showsGem = false;
    };

    // The line, then the gem through the entrance's dither mask. The painter's
    // origin is the tape area's left edge; height is the stage's. age: seconds
    // since the entrance started, infinite once it is over. The pose is clamped
    // here. Leaves the painter's state as it found it.
    static void draw(QPainter& painter, const Layout& layout, double height, const QColor& tint,
                     const VXDiamond::Pose& pose, double age, double displayScale);

    // The gem's axis from the frame's left edge, on a device pixel.
    static double axisX(double frameWidth, double displayScale);

    VXJuice::Spring breath{.x = 1, .v = 0};
    VXJuice::Spring halo;
    VXJuice::Spring rate{.x = 1, .v = 0};
    VXDiamond::Spin spin;
    VXDitherIn::Arrival arrival{.armed = true, .start = 0};
    // Frame time of the previous cursor step.
    std::optional<double> last;
};

} // namespace kr
