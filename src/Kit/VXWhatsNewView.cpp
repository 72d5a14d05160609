/*
 * Builds the release notes sheet from plain widgets and paints its ground and header by hand. The
 * constructor stacks three parts: a header of fixed height, a scroll area that takes the remaining
 * height, and a footer with the dismiss button. All text is copied out of the release while
 * building, and the button callbacks hold their own copies, so the release need not outlive the
 * constructor. sizeHint() reports the height at which nothing has to scroll; a lower sheet shrinks
 * the scroll area.
 */
#include "Kit/VXWhatsNewView.h"

#include "Kit/VXToolButton.h"
#include "Theme/VX.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kr {

namespace {

constexpr int kShareWidth = 104;

// The system's fixed-pitch face.
QFont monoFont(double size, bool bold, double letterSpacing = 0) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    VX::setFontSize(font, size);
    font.setBold(bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, bool wraps) {
    auto* label = new QLabel(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(wraps);
    // Notes are shown as written: by default a label would take text that looks like markup for
    // rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// "WHAT'S NEW" over the title and the date, these two on one baseline.
class Header final : public QWidget {
public:
    Header(const QString& title, const QString& date)
        : title_(title), date_(date), caption_(monoFont(11, true, 3)),
          titleFont_(monoFont(23, true)), dateFont_(monoFont(11, false, 2)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // sizeHint() measures with the three fonts, so they have to be set before this call.
        setFixedHeight(sizeHint().height());
    }

    QSize sizeHint() const override {
        const QFontMetrics caption(caption_), title(titleFont_), date(dateFont_);
        // Title and date share a baseline, so the row reaches from the title's ascent down to the
        // deeper of the two descents.
        const int titleRow = title.ascent() + std::max(title.descent(), date.descent());
        const int width =
            std::max(caption.horizontalAdvance(kCaption),
                     title.horizontalAdvance(title_) + kSpacing + date.horizontalAdvance(date_));
        return {width + 2 * VXWhatsNewView::kPadding,
                2 * VXWhatsNewView::kPadding + caption.height() + kRowSpacing + titleRow};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), VX::surface);
        const QFontMetrics caption(caption_), title(titleFont_);
        const int left = VXWhatsNewView::kPadding;
        painter.setFont(caption_);
        painter.setPen(VX::muted);
        // drawText() takes the baseline and not the top, hence the ascent added to the padding.
        painter.drawText(left, VXWhatsNewView::kPadding + caption.ascent(), kCaption);
        // Adds up the same parts as sizeHint(); a change to the spacing or the rows has to be made
        // in both, or the text leaves the fixed height.
        const int baseline =
            VXWhatsNewView::kPadding + caption.height() + kRowSpacing + title.ascent();
        painter.setFont(titleFont_);
        painter.setPen(VX::text);
        painter.drawText(left, baseline, title_);
        painter.setFont(dateFont_);
        painter.setPen(VX::muted);
        painter.drawText(left + title.horizontalAdvance(title_) + kSpacing, baseline, date_);
    }

private:
    static constexpr const char* kCaption = "WHAT'S NEW";
    static constexpr int kRowSpacing = 4;
    static constexpr int kSpacing = 8;

    QString title_, date_;
    QFont caption_, titleFont_, dateFont_;
};

// The kind's 9-point square, 6 points below the row's top.
class KindSquare final : public QWidget {
public:
    explicit KindSquare(const QColor& color) : color_(color) {
        // The inset is part of the widget, 9 wide and 6 + 9 = 15 high, so a layout can align it to
        // the top and the square still sits lower.
        setFixedSize(kSide, kInset + kSide);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(0, kInset, kSide, kSide, color_);
    }

private:
    static constexpr int kSide = 9;
    static constexpr int kInset = 6;
    QColor color_;
};

QWidget* itemRow(const VXWhatsNew::Item& item) {
    const QColor color = VXWhatsNew::color(item.kind);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Aligned to the top, the square stays beside the label however many lines the text below it
    // wraps to.
    layout->addWidget(new KindSquare(color), 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(textLabel(VXWhatsNew::label(item.kind), monoFont(9, true, 1.5), color, false));
    words->addWidget(textLabel(QString::fromStdString(item.text),
                               VX::textFont(16, VXWeight::regular), VX::text, true));
    layout->addLayout(words, 1);
    return row;
}

// The link button and SHARE, which puts the link on the clipboard.
QLayout* linkRow(const VXWhatsNew::Release& release, const VXWhatsNewView::OpenURL& openURL) {
    const QUrl url(QString::fromStdString(*release.link));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new VXToolButton(QString::fromStdString(release.linkLabel), false, VX::accent,
                                    false, [openURL, url] { openURL(url); }));
    auto* share = new VXToolButton("SHARE", false, VX::accent, false, [url] {
        QGuiApplication::clipboard()->setText(url.toString());
    });
    share->setFixedWidth(kShareWidth);
    row->addWidget(share);
    return row;
}

// Stacks the headline, one row per item and, if there is a link, the link row. The result has no
// parent; the scroll area takes ownership of it in setWidget().
QWidget* body(const VXWhatsNew::Release& release, const VXWhatsNewView::OpenURL& openURL) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    const int pad = VXWhatsNewView::kPadding;
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(14);
    layout->addWidget(textLabel(QString::fromStdString(release.headline),
                                VX::textFont(19, VXWeight::semibold), VX::text, true));
    auto* items = new QVBoxLayout;
    items->setSpacing(10);
    for (const auto& item : release.items)
        items->addWidget(itemRow(item));
    layout->addLayout(items);
    if (release.link) {
        layout->addSpacing(4);
        layout->addLayout(linkRow(release, openURL));
    }
    // Takes up the height left over when the viewport is taller than the content, so the rows stay
    // together at the top.
    layout->addStretch(1);
    return content;
}

} // namespace

VXWhatsNewView::VXWhatsNewView(const VXWhatsNew::Release& release, const QString& appName,
                               std::function<void()> onDismiss, OpenURL openURL, QWidget* parent)
    : QWidget(parent) {
    // The link button calls openURL without a test, and calling an empty std::function throws, so
    // the default is set before body() copies it.
    if (!openURL) openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    const QString title = appName.toUpper() + " " + QString::fromStdString(release.version);
    header_ = new Header(title, QString::fromStdString(release.date));

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the content follow the viewport's width, so long lines wrap; with the horizontal bar
    // off there would be no bar to reach them by.
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(body(release, openURL));
    // setWidget() switches this fill on, so it can only be switched off afterwards. With the
    // viewport clear as well, the ground from paintEvent() shows through.
    scroll_->widget()->setAutoFillBackground(false);

    footer_ = new QWidget;
    auto* footer = new QVBoxLayout(footer_);
    footer->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    footer->addWidget(new VXToolButton("GOT IT", true, VX::accent, false, std::move(onDismiss)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(scroll_, 1);
    layout->addWidget(footer_);
}

// A long title widens the sheet beyond kWidth. The content is asked for its height at that final
// width, because wrapped labels grow taller as they get narrower; the scroll area's own hint would
// not give the full content height.
QSize VXWhatsNewView::sizeHint() const {
    const int width = std::max(kWidth, header_->sizeHint().width());
    return {width, header_->sizeHint().height() + scroll_->widget()->heightForWidth(width) +
                       footer_->sizeHint().height()};
}

void VXWhatsNewView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), VX::bg);
}

} // namespace kr
