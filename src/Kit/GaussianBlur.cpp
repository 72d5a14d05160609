/*
 * Blurs in two one-dimensional passes, along rows and then along columns, which together equal a
 * two-dimensional Gaussian at far less cost. Pixels are unpacked to four floats each, in the order
 * alpha, red, green, blue, and are rounded only when packed again at the end. Buffer a holds the
 * source and later the result, b the state between the passes.
 */
#include "Kit/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kr {

namespace {

std::vector<float> kernel(double sigma) {
    // Three standard deviations to each side: a sigma of 2 gives radius 6 and 13 weights.
    const int radius = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> weights(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double w = std::exp(-(i * i) / (2 * sigma * sigma));
        weights[size_t(i + radius)] = float(w);
        sum += w;
    }
    // Scaled to a sum of 1, so that an even area away from the edges keeps its value.
    for (float& w : weights)
        w = float(w / sum);
    return weights;
}

// One pass along rows (or, with `vertical`, columns), from one buffer to another.
void pass(const std::vector<float>& in, std::vector<float>& out, int width, int height,
          const std::vector<float>& weights, bool vertical) {
    const int radius = int(weights.size() / 2);
    const int lines = vertical ? width : height, length = vertical ? height : width;
    for (int line = 0; line < lines; ++line)
        for (int at = 0; at < length; ++at) {
            float sum[4] = {0, 0, 0, 0};
            for (int k = -radius; k <= radius; ++k) {
                const int from = at + k;
                // Samples outside the image count as zero and the remaining weights are not scaled
                // up, which is what makes the edges fade.
                if (from < 0 || from >= length) continue;
                const int x = vertical ? line : from, y = vertical ? from : line;
                const float w = weights[size_t(k + radius)];
                for (int c = 0; c < 4; ++c)
                    sum[c] += w * in[(size_t(y) * width + x) * 4 + c];
            }
            const int x = vertical ? line : at, y = vertical ? at : line;
            for (int c = 0; c < 4; ++c)
                out[(size_t(y) * width + x) * 4 + c] = sum[c];
        }
}

} // namespace

QImage gaussianBlurred(const QImage& source, double sigma) {
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Written as a negation so that a NaN sigma also returns here, with the image converted but
    // not blurred.
    if (!(sigma > 0) || image.isNull()) return image;
    const int width = image.width(), height = image.height();
    std::vector<float> a(size_t(width) * height * 4), b(a.size());
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            float* px = &a[(size_t(y) * width + x) * 4];
            px[0] = float(qAlpha(line[x]));
            px[1] = float(qRed(line[x]));
            px[2] = float(qGreen(line[x]));
            px[3] = float(qBlue(line[x]));
        }
    }
    const auto weights = kernel(sigma);
    pass(a, b, width, height, weights, false);
    pass(b, a, width, height, weights, true);
    for (int y = 0; y < height; ++y) {
        // If the source already had this format, image shares its pixels; scanLine detaches it, so
        // the source stays unchanged.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float* px = &a[(size_t(y) * width + x) * 4];
            auto channel = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
            const int alpha = channel(px[0]);
            // Premultiplied colour must not exceed alpha, so each channel is capped by the rounded
            // alpha.
            line[x] = qRgba(std::min(channel(px[1]), alpha), std::min(channel(px[2]), alpha),
                            std::min(channel(px[3]), alpha), alpha);
        }
    }
    return image;
}

} // namespace kr
