/*
 * Shows one synced clip as a row and turns mouse input on it into callbacks or a file drag. The
 * constructor builds the child widgets once; present() fills them from a clip, and setClip() runs
 * it again only when the clip differs, so a row can be given another clip without being rebuilt.
 * The stored clip_ serves that comparison and names the dragged file, while loading and
 * downloading are left to the two callbacks.
 */
#include "Views/Library/CloudClipRow.h"

#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "Platform/Time/LocalTime.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"
#include "Views/Controls/LibraryText.h"
#include "Views/Controls/LocalPath.h"
#include "Views/Library/PlainButton.h"
#include "Views/Library/ProgressSpinner.h"
#include "Views/Library/WaveformBins.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <utility>

namespace kr {
namespace {

using LibraryText::legacyLook;
using LibraryText::lookFont;
using LibraryText::white;

// Edits a copy of the widget's palette, so its other roles keep their colours; ElidedLabel reads
// WindowText back when it paints.
void setColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Fill and, in the legacy look, a 1-point outline.
void paintBox(QWidget* widget, const QColor& fill, double outline) {
    QPainter painter(widget);
    painter.fillRect(widget->rect(), fill);
    if (!legacyLook()) return;
    painter.setPen(white(outline));
    // Moved in by half a point: the pen is centred on its path, so on the bare rect half the
    // outline would fall outside the widget.
    painter.drawRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

class Thumbnail final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        paintBox(this, QColor::fromRgbF(0.08f, 0.09f, 0.12f), 0.18);
    }
};

// One line of text, cut with an ellipsis when it does not fit.
class ElidedLabel final : public QWidget {
public:
    using QWidget::QWidget;

    void setText(const QString& text) {
        text_ = text;
        // The size hint follows the text, so the layout has to hear of the change as well as the
        // painter.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
    }
    // A minimum width of 0 lets the layout make the line narrower than its text, which is when the
    // ellipsis appears.
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QString text_;
};

} // namespace

CloudClipRow::CloudClipRow(CloudClip clip, QWidget* parent) : QWidget(parent) {
    vandrelCursorContext(this, VandrelCursorContext::interactive);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(8);

    app_ = new QLabel(this);
    app_->setFixedWidth(40);
    app_->setFont(KorvalinFonts::brand(9));
    setColor(app_, legacyLook() ? white(0.45) : VX::muted);
    row->addWidget(app_);

    thumbnail_ = new Thumbnail(this);
    thumbnail_->setFixedSize(kThumbnailWidth, kThumbnailHeight);
    ink_ = new WaveformBins({}, thumbnail_);
    // No layout manages the ink, so it gets its geometry by hand; this holds because the
    // thumbnail's size was fixed just before.
    ink_->setGeometry(thumbnail_->rect());
    row->addWidget(thumbnail_);

    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    auto* title = new ElidedLabel(this);
    title->setFont(lookFont(12, 11));
    // Kept as a plain QWidget, since ElidedLabel is local to this source file; present() casts it
    // back, so nothing else may be stored here.
    title_ = title;
    text->addWidget(title_);
    subtitle_ = new ElidedLabel(this);
    subtitle_->setFont(lookFont(11, 9));
    setColor(subtitle_, white(0.4));
    text->addWidget(subtitle_);
    row->addLayout(text, 1);

    spinner_ = new ProgressSpinner(this);
    row->addWidget(spinner_);
    download_ = new PlainButton("↓", lookFont(13, 12), white(0.6), [this] {
        if (onDownload_) onDownload_();
    });
    download_->setToolTip("Download from iCloud");
    row->addWidget(download_);
    // Must come before the move on the next line, which empties the parameter that present()
    // reads.
    present(clip);
    clip_ = std::move(clip);
}

void CloudClipRow::setClip(CloudClip clip) {
    if (clip == clip_) return;
    present(clip);
    clip_ = std::move(clip);
}

// Replaces both callbacks together; either may be empty, as each is tested before it is called.
void CloudClipRow::setCallbacks(std::function<void()> onDoubleClick,
                                std::function<void()> onDownload) {
    onDoubleClick_ = std::move(onDoubleClick);
    onDownload_ = std::move(onDownload);
}

void CloudClipRow::present(const CloudClip& clip) {
    QString app = QString::fromStdString(clip.app).toUpper();
    app_->setText(app);
    ink_->setBins(clip.waveform);
    ink_->setVisible(!clip.waveform.empty());
    static_cast<ElidedLabel*>(title_)->setText(QString::fromStdString(clip.title));
    setColor(title_, white(clip.isDownloaded ? 0.85 : 0.5));
    static_cast<ElidedLabel*>(subtitle_)->setText(QString::fromStdString(subtitle(clip)));
    spinner_->setVisible(clip.downloading);
    // A clip that is downloading shows the spinner alone, an idle one not yet local shows the
    // arrow, and an idle local one shows neither.
    download_->setVisible(!clip.downloading && !clip.isDownloaded);
}

// Parts that do not apply are left out, so the result can be empty. A clip of 125.8 seconds with
// no date that is not downloaded gives "2:05 · in iCloud". Minutes do not roll over into hours:
// 3725 seconds reads "62:05". A missing, infinite or NaN duration adds nothing.
std::string CloudClipRow::subtitle(const CloudClip& clip) {
    std::vector<std::string> parts;
    if (clip.durationSec && std::isfinite(*clip.durationSec)) {
        const double whole = std::trunc(*clip.durationSec);
        // Every double below 2^63 in size converts exactly.
        if (whole >= -0x1p63 && whole < 0x1p63) {
            const auto seconds = static_cast<long long>(whole);
            char text[48];
            std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
            parts.emplace_back(text);
        }
    }
    if (clip.createdAt)
        parts.push_back(
            localTimeText(std::chrono::system_clock::to_time_t(*clip.createdAt), "%Y-%m-%d %H:%M"));
    if (!clip.isDownloaded) parts.emplace_back("in iCloud");
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : " · ") + part;
    return joined;
}

// Returns a new object that the caller owns; in mouseMoveEvent() it passes to the drag.
QMimeData* CloudClipRow::mimeData() const {
    auto* data = new QMimeData;
    data->setUrls({fileUrl(clip_.url)});
    return data;
}

void CloudClipRow::paintEvent(QPaintEvent*) {
    paintBox(this, QColor::fromRgbF(0.07f, 0.075f, 0.1f), 0.14);
}

void CloudClipRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
}

// Starts a drag only once the pointer has gone far enough from the press, so a slightly shaky
// click stays a click. The distance is the sum of both axes: 3 across and 4 down count as 7.
void CloudClipRow::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - pressedAt_).manhattanLength() <
        QApplication::startDragDistance())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeData());
    drag->exec(Qt::CopyAction);
}

void CloudClipRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onDoubleClick_) onDoubleClick_();
}

} // namespace kr
