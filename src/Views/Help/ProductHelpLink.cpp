/*
 * Draws a "?" that opens the product help address through the desktop's handler for links. The
 * size given at construction sets the font for both the size hint and the painting, so the two
 * agree. The widget keeps no state of its own between clicks.
 */
#include "Views/Help/ProductHelpLink.h"

#include "Theme/KorvalinFonts.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace kr {

namespace {
constexpr int kLinkPadX = 3;
constexpr int kLinkPadY = 1;
const QString kLinkCaption = QStringLiteral("?");
} // namespace

ProductHelpLink::ProductHelpLink(double size, QWidget* parent) : QWidget(parent), size_(size) {
    setToolTip(QStringLiteral("Open product shortcuts and docs"));
    setCursor(Qt::PointingHandCursor);
}

// The address is parsed on the first call; later calls return a reference to the same object,
// which stays valid.
const QUrl& ProductHelpLink::url() {
    static const QUrl address(QString::fromLatin1(kHelpAddress));
    return address;
}

QSize ProductHelpLink::sizeHint() const {
    const QFontMetrics metrics(KorvalinFonts::brand(size_));
    // The padding counts on both sides: a caption 7 wide gives 7 + 2 × 3 = 13.
    return {metrics.horizontalAdvance(kLinkCaption) + 2 * kLinkPadX,
            metrics.height() + 2 * kLinkPadY};
}

void ProductHelpLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.13f, 0.13f, 0.13f));
    painter.setFont(KorvalinFonts::brand(size_));
    painter.setPen(QColor::fromRgbF(0.4f, 0.7f, 1.0f));
    painter.drawText(rect().adjusted(kLinkPadX, kLinkPadY, -kLinkPadX, -kLinkPadY), Qt::AlignCenter,
                     kLinkCaption);
}

// Taken, so that the release comes here too.
void ProductHelpLink::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

// Opens the link only for the left button, and only if the pointer is still over the widget, so
// dragging off cancels the click.
void ProductHelpLink::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        QDesktopServices::openUrl(url());
}

} // namespace kr
