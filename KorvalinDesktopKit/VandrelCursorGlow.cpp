/*
 * Paints a soft halo by filling a path into an alpha mask, blurring it with a Gaussian and
 * colouring the outcome. The work is done in device pixels and the image is laid back in the
 * painter's logical units. Two float buffers swap roles: blurRows() goes from alpha to pass,
 * blurColumns() from pass back to alpha.
 */
#include "KorvalinDesktopKit/VandrelCursorGlow.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kr {
namespace {

// Weights for the offsets -radius to radius, scaled to add up to 1 so that the inside of a large
// shape keeps its alpha. A sigma of 1.5 gives radius 5 and 11 weights. Sigma must be above zero,
// which the early return in drawVandrelGlow() ensures.
std::vector<float> gaussianKernel(double sigma) {
    const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
    for (float& k : kernel)
        k = static_cast<float>(k / sum);
    return kernel;
}

// The separable blur's passes. Each pixel adds its taps in the order of the
// kernel, leaving out those beyond the picture's edge, as a sum taken pixel by
// pixel would; a whole row takes one tap at a time, which vectorises.
void blurRows(const std::vector<float>& in, std::vector<float>& out, int width, int height,
              const std::vector<float>& kernel) {
    const int radius = static_cast<int>(kernel.size() / 2);
    // The taps are added onto the target, so what the buffer held before has to go; for the second
    // pass that is the unblurred mask.
    std::fill(out.begin(), out.end(), 0.0f);
    for (int y = 0; y < height; ++y) {
        const float* source = in.data() + static_cast<ptrdiff_t>(y) * width;
        float* target = out.data() + static_cast<ptrdiff_t>(y) * width;
        for (int k = -radius; k <= radius; ++k) {
            const float weight = kernel[k + radius];
            // These bounds keep x + k inside the row: with width 10, k = -3 runs x from 3 to 9 and
            // k = 3 runs it from 0 to 6.
            const int to = std::min(width, width - k);
            for (int x = std::max(0, -k); x < to; ++x)
                target[x] += weight * source[x + k];
        }
    }
}

void blurColumns(const std::vector<float>& in, std::vector<float>& out, int width, int height,
                 const std::vector<float>& kernel) {
    const int radius = static_cast<int>(kernel.size() / 2);
    std::fill(out.begin(), out.end(), 0.0f);
    for (int y = 0; y < height; ++y) {
        float* target = out.data() + static_cast<ptrdiff_t>(y) * width;
        // Here the edge is handled by limiting k, so y + k stays between 0 and height - 1.
        for (int k = std::max(-radius, -y); k <= std::min(radius, height - 1 - y); ++k) {
            const float weight = kernel[k + radius];
            const float* source = in.data() + static_cast<ptrdiff_t>(y + k) * width;
            for (int x = 0; x < width; ++x)
                target[x] += weight * source[x];
        }
    }
}

} // namespace

void drawVandrelGlow(QPainter& painter, const QPainterPath& silhouette, const VandrelGlow& glow) {
    if (glow.blur <= 0 || !glow.color.isValid() || silhouette.isEmpty()) return;
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Sigma is half the blur, in device pixels: blur 3 at ratio 2 gives 3.
    const double sigma = glow.blur / 2 * scale;
    // Room for the kernel's reach on each side, in logical units, or the halo would be cut off.
    // Blur 3 at ratio 1 gives ceil(4.5) + 1 = 6.
    const double margin = std::ceil(3 * sigma / scale) + 1;
    const QRectF area = silhouette.boundingRect().adjusted(-margin, -margin, margin, margin);
    const int width = static_cast<int>(std::ceil(area.width() * scale));
    const int height = static_cast<int>(std::ceil(area.height() * scale));
    if (width <= 0 || height <= 0) return;

    QImage mask(width, height, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The block ends this painter before the mask's pixels are read.
        QPainter shape(&mask);
        shape.setRenderHint(QPainter::Antialiasing);
        // The later call applies to points first: the path is moved to the area's corner, then
        // enlarged.
        shape.scale(scale, scale);
        shape.translate(-area.topLeft());
        shape.fillPath(silhouette, Qt::black);
    }
    std::vector<float> alpha(static_cast<size_t>(width) * height);
    // Rows of an 8-bit image can be padded, so each is fetched through constScanLine() rather than
    // by width.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            alpha[y * width + x] = mask.constScanLine(y)[x] / 255.0f;
    std::vector<float> pass(alpha.size());
    const auto kernel = gaussianKernel(sigma);
    blurRows(alpha, pass, width, height, kernel);
    blurColumns(pass, alpha, width, height, kernel);

    QImage halo(width, height, QImage::Format_ARGB32_Premultiplied);
    const float tint = static_cast<float>(glow.color.alphaF());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(halo.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The format wants colour already multiplied by alpha: red 255 at a = 0.5 is stored as
            // 128, with alpha 128.
            const float a = std::clamp(alpha[y * width + x] * tint, 0.0f, 1.0f);
            row[x] = qRgba(qRound(glow.color.red() * a), qRound(glow.color.green() * a),
                           qRound(glow.color.blue() * a), qRound(255 * a));
        }
    }
    halo.setDevicePixelRatio(scale);
    painter.drawImage(area.topLeft(), halo);
}

} // namespace kr
