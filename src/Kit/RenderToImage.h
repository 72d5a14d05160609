#pragma once

#include <QImage>
#include <QSize>
#include <filesystem>

class QWidget;

namespace kr {

// Paints the widget and its children at the given size (in device-independent
// pixels) and device-pixel ratio into an image, as tests and snapshots need it.
// Only what the widgets paint themselves: no window background, so what they
// leave unpainted stays transparent.
QImage renderToImage(QWidget& widget, QSize size, qreal devicePixelRatio = 1.0);

// Writes the image as PNG; false when it could not be written.
bool savePNG(const QImage& image, const std::filesystem::path& file);

} // namespace kr
