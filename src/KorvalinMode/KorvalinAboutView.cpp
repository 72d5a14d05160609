/*
 * Builds the About dialog as one vertical stack of rows and fixes its size to fit them. The
 * constructor sets up the window and palette first, then asks the helpers for the rows; these come
 * back without a parent and the layouts adopt them, so nothing here is deleted by hand. Version
 * and build come out of a JSON object through versionLine, with a dash for what is absent. Links
 * open through QDesktopServices, and the close button ends the dialog by reject.
 */
#include "KorvalinMode/KorvalinAboutView.h"

#include "Kit/VXToolButton.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace kr {

namespace {

constexpr int kWidth = 460;
constexpr int kInset = 24;
constexpr int kSpacing = 16;
constexpr int kCloseInset = 8;

// Build constants: where the links lead and how the credit reads.
struct Link {
    const char* label;
    const char* address;
};
constexpr Link kLinks[] = {
    {"KORVALIN.APP \u2197", "https://korvalin.app"},
    {"COMMUNITY \u2197", "https://korvalin.app/community"},
};
constexpr const char* kCreditHeadline = "Made by the Korvalin developers";
constexpr const char* kCreditLine = "Free software for looping live on the Linux desktop.";

// A value counts only when it is a JSON string: the number 42 shows as the dash, while an empty
// string is returned as it is.
QString infoText(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) return QStringLiteral("\u2014");
    const auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return QStringLiteral("\u2014");
    return QString::fromStdString(it->get<std::string>());
}

// The label has no parent yet and must go into a layout, which hands it to the widget owning that
// layout. Starting from the label's own palette leaves the roles other than the text colour as
// they were.
QLabel* text(const QString& content, const QFont& font, const QColor& colour) {
    auto* label = new QLabel(content);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QLabel* link(const Link& target) {
    // The colour stands in the markup because an anchor does not take the WindowText colour that
    // text() sets. One arg call fills the three places in a single pass, so a % in an address is
    // not taken for a place.
    const QString html =
        QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none\">%3</a>")
            .arg(QString::fromLatin1(target.address), VX::accentHi.name(),
                 QString::fromUtf8(target.label));
    QLabel* label = text(html, VX::textFont(14, VXWeight::semibold), VX::accentHi);
    label->setTextFormat(Qt::RichText);
    QObject::connect(label, &QLabel::linkActivated,
                     [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); });
    vandrelCursorContext(label, VandrelCursorContext::interactive);
    return label;
}

QWidget* titleRow(QDialog& dialog) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QFont titleFont(QString::fromLatin1(KorvalinFonts::kMicro5Family));
    VX::setFontSize(titleFont, 32);
    layout->addWidget(text(QStringLiteral("KORVALIN"), titleFont, VX::accentHi));
    layout->addStretch(1);
    auto* close = new VXToolButton(QStringLiteral("CLOSE"), false, VX::accent, false,
                                   [&dialog] { dialog.reject(); });
    // The width follows the button's own hint but the height only its font, each with 8 added on
    // both sides, so 16 in all.
    const QSize label = close->sizeHint();
    close->setFixedSize(label.width() + 2 * kCloseInset,
                        close->fontMetrics().height() + 2 * kCloseInset);
    vandrelCursorContext(close, VandrelCursorContext::interactive);
    layout->addWidget(close, 0, Qt::AlignVCenter);
    return row;
}

QWidget* creditBlock() {
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(
        text(QString::fromUtf8(kCreditHeadline), VX::textFont(18, VXWeight::semibold), VX::text));
    layout->addWidget(
        text(QString::fromUtf8(kCreditLine), VX::textFont(14, VXWeight::regular), VX::muted));
    return block;
}

QWidget* linksRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (const Link& target : kLinks)
        layout->addWidget(link(target));
    layout->addStretch(1);
    return row;
}

} // namespace

// With only the short version given, as "2.1", this reads "Version 2.1 · Build —".
QString KorvalinAboutView::versionLine(const nlohmann::json& info) {
    return QStringLiteral("Version %1 \u00B7 Build %2")
        .arg(infoText(info, "CFBundleShortVersionString"), infoText(info, "CFBundleVersion"));
}

KorvalinAboutView::KorvalinAboutView(const nlohmann::json& info, QWidget* parent)
    : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("About Korvalin"));
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    // The rows added below inherit this palette; text() then sets the colour of its own labels
    // over it.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, VX::bg);
    palette.setColor(QPalette::WindowText, VX::text);
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    layout->setSpacing(kSpacing);
    layout->addWidget(titleRow(*this));
    layout->addWidget(text(QStringLiteral("A tape looper for making things in the moment."),
                           VX::textFont(16, VXWeight::regular), VX::text));
    QLabel* version = text(versionLine(info), VX::textFont(13, VXWeight::regular), VX::muted);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version->setObjectName(QStringLiteral("version"));
    layout->addWidget(version);
    layout->addWidget(creditBlock());
    layout->addWidget(linksRow());
    layout->addWidget(text(QStringLiteral("\u21E7/ opens the keyboard guide."),
                           VX::textFont(12, VXWeight::regular), VX::muted));
    // Comes last, since the hint counts only the rows already added; a row added after this would
    // be squeezed into the old height.
    setFixedHeight(sizeHint().height());
}

} // namespace kr
