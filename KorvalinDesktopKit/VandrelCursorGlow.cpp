#include "KorvalinDesktopKit/VandrelCursorGlow.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kr {
namespace {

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

// One pass of the separable blur along rows (step 1) or columns (step width).
void blurPass(const std::vector<float>& in, std::vector<float>& out, int count, int length,
              int step, int stride, const std::vector<float>& kernel) {
    const int radius = static_cast<int>(kernel.size() / 2);
    for (int line = 0; line < count; ++line) {
        const int base = line * stride;
        for (int i = 0; i < length; ++i) {
            float acc = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int j = i + k;
                if (j >= 0 && j < length) acc += kernel[k + radius] * in[base + j * step];
            }
            out[base + i * step] = acc;
        }
    }
}

} // namespace

void drawVandrelGlow(QPainter& painter, const QPainterPath& silhouette, const VandrelGlow& glow) {
    if (glow.blur <= 0 || !glow.color.isValid() || silhouette.isEmpty()) return;
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double sigma = glow.blur / 2 * scale;
    const double margin = std::ceil(3 * sigma / scale) + 1;
    const QRectF area = silhouette.boundingRect().adjusted(-margin, -margin, margin, margin);
    const int width = static_cast<int>(std::ceil(area.width() * scale));
    const int height = static_cast<int>(std::ceil(area.height() * scale));
    if (width <= 0 || height <= 0) return;

    QImage mask(width, height, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter shape(&mask);
        shape.setRenderHint(QPainter::Antialiasing);
        shape.scale(scale, scale);
        shape.translate(-area.topLeft());
        shape.fillPath(silhouette, Qt::black);
    }
    std::vector<float> alpha(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            alpha[y * width + x] = mask.constScanLine(y)[x] / 255.0f;
    std::vector<float> pass(alpha.size());
    const auto kernel = gaussianKernel(sigma);
    blurPass(alpha, pass, height, width, 1, width, kernel);
    blurPass(pass, alpha, width, height, width, 1, kernel);

    QImage halo(width, height, QImage::Format_ARGB32_Premultiplied);
    const float tint = static_cast<float>(glow.color.alphaF());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(halo.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float a = std::clamp(alpha[y * width + x] * tint, 0.0f, 1.0f);
            row[x] = qRgba(qRound(glow.color.red() * a), qRound(glow.color.green() * a),
                           qRound(glow.color.blue() * a), qRound(255 * a));
        }
    }
    halo.setDevicePixelRatio(scale);
    painter.drawImage(area.topLeft(), halo);
}

} // namespace kr
