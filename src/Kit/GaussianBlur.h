#pragma once

#include <QImage>

namespace kr {

// The image blurred by a Gaussian of the given standard deviation in pixels
// (QPainter has no blur). Premultiplied ARGB; edges fade to transparent.
QImage gaussianBlurred(const QImage& image, double sigma);

} // namespace kr
