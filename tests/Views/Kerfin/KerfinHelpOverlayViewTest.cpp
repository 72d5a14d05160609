/*
 * Checks the guide's contents as data first, then its drawing. One test compares group titles, row
 * counts, texts and colours; the other renders the guide in each look and samples pixels inside
 * the frames that the static layout reports. The look has to be set before the layout is asked
 * for, as the frames depend on the typeface.
 */
#include "Views/Kerfin/KerfinHelpOverlayView.h"

#include "Kit/RenderToImage.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"

#include <QFontMetricsF>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace kr {
namespace {

using test::rgbF;

// Whether a pixel inside the frame has the colour (the text's solid strokes).
bool inked(const QImage& image, const QRectF& frame, const QColor& color) {
    // The frame is widened to whole pixels and then cut to the image, so no sample falls outside
    // it.
    const QRect area = frame.toAlignedRect() & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test::near(image.pixelColor(x, y), color, 6)) return true;
    return false;
}

// The rightmost column of the frame with a pixel brighter than the panel.
int rightmostInk(const QImage& image, const QRectF& frame) {
    const QRect area = frame.toAlignedRect() & image.rect();
    // Scans from the right and stops at the first bright pixel. The panel's green is about 0.08 ×
    // 255 = 20, well under the limit of 60; -1 means no ink.
    for (int x = area.right(); x >= area.left(); --x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (image.pixelColor(x, y).green() > 60) return x;
    return -1;
}

// Returns the first entry with the text, as a reference into the list, so the list must outlive it
// and must contain the text.
const KerfinHelpOverlayView::Placed& placed(const std::vector<KerfinHelpOverlayView::Placed>& all,
                                            const QString& text) {
    const auto found = std::ranges::find(all, text, &KerfinHelpOverlayView::Placed::text);
    EXPECT_NE(found, all.end()) << text.toStdString();
    return *found;
}

TEST(KerfinHelpOverlayViewTest, GroupsTheirColoursAndExactTexts) {
    test::viewsApp();
    test::LookScope scope;
    // The map sorts by title, so the display order is kept in a list of its own.
    std::map<QString, size_t> rows;
    QStringList order;
    for (const auto& column : KerfinHelpOverlayView::columns())
        for (const auto& group : column) {
            order << group.title;
            rows[group.title] = group.rows.size();
        }
    EXPECT_EQ(order,
              (QStringList{"TRIGGER", "TRANSPORT", "SCRUB", "DIVISIONS", "SECTION", "PITCH"}));
    EXPECT_EQ(rows, (std::map<QString, size_t>{{"TRIGGER", 4},
                                               {"TRANSPORT", 4},
                                               {"SCRUB", 5},
                                               {"DIVISIONS", 5},
                                               {"SECTION", 7},
                                               {"PITCH", 4}}));
    // The reference to a member keeps the layout alive when it is returned by value. The keys are
    // spelled with escapes because look-alikes differ: the minus sign in the "−1 button" key is
    // not the hyphen of the "-" key.
    const auto& keys = KerfinHelpOverlayView::layOut().keys;
    for (const char16_t* key : {u"1\u20134", u"\u21E7M , .", u"\u2190 \u2192", u"\u22121 button",
                                u"-", u"\u21E7L", u"\u2303N", u"VOL\u2013/+", u"\u2191 \u2193",
                                u"\u21E7\u2191 \u21E7\u2193", u"\u2303\u2191 \u2303\u2193", u"`"})
        EXPECT_NE(
            std::ranges::find(keys, QString::fromUtf16(key), &KerfinHelpOverlayView::Placed::text),
            keys.end())
            << QString::fromUtf16(key).toStdString();
    const auto& descriptions = KerfinHelpOverlayView::layOut().descriptions;
    for (const char16_t* text : {u"Sections 13\u201316", u"\u00D72", u"\u00F72",
                                 u"\u00B11 Semitone", u"Section End; \u21E7/ opens this guide"})
        EXPECT_NE(std::ranges::find(descriptions, QString::fromUtf16(text),
                                    &KerfinHelpOverlayView::Placed::text),
                  descriptions.end())
            << QString::fromUtf16(text).toStdString();

    EXPECT_EQ(KerfinHelpOverlayView::defaultSectionColor("PITCH"), rgbF(0.75, 0.5, 0.9));
    EXPECT_EQ(KerfinHelpOverlayView::defaultSectionColor("SECTION"), rgbF(0.5, 0.8, 0.6));
    // A title outside the six groups gets the grey fallback.
    EXPECT_EQ(KerfinHelpOverlayView::defaultSectionColor("LOOPER"), rgbF(0.6, 0.6, 0.6));
}

// The same layout rules in either look's typeface.
TEST(KerfinHelpOverlayViewTest, RendersTitlesAndRightAlignedKeysInBothLooks) {
    test::viewsApp();
    for (const UIMode look : {UIMode::korvalin, UIMode::legacy}) {
        SCOPED_TRACE(std::string(rawValue(look)));
        test::LookScope scope;
        scope.setLook(look);
        KerfinHelpOverlayView overlay;
        const auto layout = KerfinHelpOverlayView::layOut();
        const QImage image = renderToImage(overlay, overlay.sizeHint());

        for (const char* title : {"PITCH", "SECTION", "TRIGGER"})
            EXPECT_TRUE(inked(image, placed(layout.titles, title).frame,
                              KerfinHelpOverlayView::defaultSectionColor(title)))
                << title;
        // The counter-check: SECTION's colour must not turn up in PITCH's title.
        EXPECT_FALSE(inked(image, placed(layout.titles, "PITCH").frame, rgbF(0.5, 0.8, 0.6)));
        EXPECT_TRUE(test::near(image.pixelColor(image.width() / 2, image.height() - 4),
                               test::asPainted(QColor::fromRgbF(0.08f, 0.08f, 0.1f, 0.95f))));

        // Column 1's keys end on one edge, 56 points from the column's start.
        const auto& esc = placed(layout.keys, "Esc").frame;
        const auto& tab = placed(layout.keys, "Tab").frame;
        // QRectF::right() is left plus width, here 16 + 56 = 72, so the descriptions begin at 80.
        EXPECT_EQ(esc.left(), 16);
        EXPECT_EQ(esc.width(), 56);
        EXPECT_EQ(tab.right(), esc.right());
        // The glyphs may end a little before the frame does, hence the 3 points of play.
        EXPECT_NEAR(rightmostInk(image, esc), esc.right(), 3);
        EXPECT_NEAR(rightmostInk(image, tab), esc.right(), 3);
        EXPECT_EQ(placed(layout.descriptions, "Stop All").frame.left(), esc.right() + 8);

        // A key wider than the column would widen its own row only; in these
        // faces even "−1 button" fits the 56 points.
        const auto& minusOne = placed(layout.keys, QString::fromUtf16(u"\u22121 button")).frame;
        const double advance = QFontMetricsF(KorvalinFonts::brand(9))
                                   .horizontalAdvance(QString::fromUtf16(u"\u22121 button"));
        // Holds whether or not the text fits: the frame is 56 wide or as wide as the text, and the
        // description follows 8 points after it in either case.
        EXPECT_EQ(minusOne.width(), std::max(56.0, advance));
        EXPECT_EQ(placed(layout.descriptions, "Reduce divisions by one; F triggers section 12")
                      .frame.left(),
                  minusOne.right() + 8);
        // Column 2 starts 24 points after column 1's widest row.
        EXPECT_GT(placed(layout.titles, "SCRUB").frame.left(),
                  placed(layout.descriptions, "Play / Stop (main)").frame.right() + 23);
    }
}

} // namespace
} // namespace kr
