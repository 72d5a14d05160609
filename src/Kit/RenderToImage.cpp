/*
 * Brings a widget's size, style and layout up to date without showing it, then paints it into an
 * image.
 */
#include "Kit/RenderToImage.h"

#include <QCoreApplication>
#include <QLayout>
#include <QWidget>

namespace kr {

QImage renderToImage(QWidget& widget, QSize size, qreal devicePixelRatio) {
    widget.resize(size);
    widget.ensurePolished();
    if (QLayout* layout = widget.layout()) layout->activate();
    // Delivers events still queued, such as layout requests, so that their effects are in the
    // picture.
    QCoreApplication::sendPostedEvents();
    // A size of 200 by 100 at ratio 2 gives 400 by 200 pixels.
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool savePNG(const QImage& image, const std::filesystem::path& file) {
    return image.save(QString::fromStdString(file.string()), "PNG");
}

} // namespace kr
