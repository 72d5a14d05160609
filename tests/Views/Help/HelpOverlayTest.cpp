/*
 * Checks the help overlay and the mixer's help by rendering them off screen and then reading their
 * rows, geometry and pixels. The fixture sets the look through a scope, and its lookup helpers
 * find sections and rows by their texts. Positions are read after a layout or render, and widget
 * positions are mapped into the overlay's coordinates before the image is sampled. Texts are
 * compared with files on disk.
 */
#include "Kit/RenderToImage.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"
#include "Views/Controls/VerticalScrollArea.h"
#include "Views/Help/HelpOverlayView.h"
#include "Views/Help/HelpPanel.h"
#include "Views/Help/HelpSection.h"
#include "Views/Mixer/MixerHelpOverlay.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <gtest/gtest.h>
#include <set>

namespace kr {
namespace {

using test::near;

// A file that will not open is recorded as a failure and then reads as an empty string.
QString golden(const char* name) {
    QFile file(QString(test::helpTextsDir()) + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

QString line(const QStringList& fields) {
    return fields.join('\t') + '\n';
}

// The rows as the overlay shows them: column (by the sections' left edges),
// title, key, description.
QString shownText(HelpOverlayView& overlay) {
    // The resize and the render come first because the columns are worked out from the sections'
    // laid-out positions.
    overlay.resize(900, 600);
    renderToImage(overlay, overlay.size());
    std::set<int> lefts;
    for (const HelpSection* section : overlay.sections())
        lefts.insert(section->x());
    EXPECT_EQ(lefts.size(), 3u);
    QString text;
    for (const HelpSection* section : overlay.sections()) {
        // The set holds the distinct left edges in rising order, so the place of an edge in it is
        // the column number. With edges 10, 300 and 600, a section at 300 has distance 1 and gives
        // column 2.
        const auto column = std::distance(lefts.begin(), lefts.find(section->x())) + 1;
        for (const HelpRow* row : section->rows())
            text += line({QString::number(column), section->title()->text(), row->key(),
                          row->description()});
    }
    return text;
}

// Whether a pixel differs from the panel under it: ink of some text.
bool ink(const QImage& image, QPoint at, const QColor& panel) {
    return !near(image.pixelColor(at), panel, 12);
}

class HelpOverlayTest : public testing::Test {
protected:
    void setLook(UIMode mode) { scope.setLook(mode); }

    // Matches by the title's text. A title that is not found fails the test but still returns the
    // first section, so the caller gets a valid reference; the overlay must have at least one
    // section for that.
    const HelpSection& section(const HelpOverlayView& overlay, const QString& title) {
        for (const HelpSection* s : overlay.sections())
            if (s->title()->text() == title) return *s;
        ADD_FAILURE() << title.toStdString();
        return *overlay.sections().front();
    }
    const HelpRow& row(const HelpOverlayView& overlay, const QString& title, const QString& key) {
        for (const HelpRow* r : section(overlay, title).rows())
            if (r->key() == key) return *r;
        ADD_FAILURE() << key.toStdString();
        return *section(overlay, title).rows().front();
    }

    QApplication& app = test::viewsApp();
    test::LookScope scope;
};

TEST_F(HelpOverlayTest, ShowsTheTranscribedTextsInTheirColumns) {
    for (const auto& [look, file] : {std::pair(UIMode::legacy, "help_overlay_legacy.txt"),
                                     std::pair(UIMode::korvalin, "help_overlay_korvalin.txt")}) {
        setLook(look);
        HelpOverlayView overlay;
        EXPECT_EQ(shownText(overlay).toStdString(), golden(file).toStdString()) << file;
    }
    // Built under the look of the loop's last pass, korvalin. Its rows carry no column number,
    // unlike those of shownText.
    MixerHelpOverlay mixerHelp;
    QString text;
    for (const HelpSection* section : mixerHelp.sections())
        for (const HelpRow* row : section->rows())
            text += line({section->title()->text(), row->key(), row->description()});
    EXPECT_EQ(text.toStdString(), golden("mixer_help.txt").toStdString());
}

TEST_F(HelpOverlayTest, ALookChangeRedrawsTheLiveOverlay) {
    setLook(UIMode::legacy);
    HelpOverlayView overlay;
    overlay.resize(900, 600);
    // Renders and looks up the title anew on each call, so it tests the overlay as it is now,
    // after a look change too. True when at least one pixel in the title's rectangle has the
    // colour.
    const auto titlePixel = [&](const QColor& expected) {
        const QImage image = renderToImage(overlay, overlay.size());
        const QLabel* title = section(overlay, "TRANSPORT").title();
        const QRect area(title->mapTo(&overlay, QPoint(0, 0)), title->size());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (near(image.pixelColor(x, y), expected, 3)) return true;
        return false;
    };
    EXPECT_EQ(section(overlay, "STATUS").rows().size(), 8u);
    EXPECT_TRUE(titlePixel(QColor::fromRgbF(0.2f, 0.85f, 0.3f)));
    EXPECT_EQ(section(overlay, "SESSIONS").title()->palette().color(QPalette::WindowText),
              HelpPanel::grey(0.6f));

    setLook(UIMode::korvalin);
    const auto& status = section(overlay, "STATUS").rows();
    ASSERT_EQ(status.size(), 10u);
    EXPECT_EQ(status.back()->key(), "KORVALIN");
    EXPECT_TRUE(titlePixel(VX::accentHi));
    EXPECT_FALSE(titlePixel(QColor::fromRgbF(0.2f, 0.85f, 0.3f)));

    // Writes the stored preference directly, in capitals. The ten rows of the korvalin look
    // remain, so the comparison is case-sensitive and an unknown value does not mean legacy.
    scope.defaults().set(UIPrefKey::kUIMode, std::string("LEGACY"));
    EXPECT_EQ(section(overlay, "STATUS").rows().size(), 10u) << "only \"legacy\" is legacy";
}

TEST_F(HelpOverlayTest, ScrollsOnlyVerticallyAndWrapsWhatDoesNotFit) {
    HelpOverlayView overlay;
    overlay.resize(900, 600);
    overlay.show();
    renderToImage(overlay, {900, 600});
    QScrollArea& scroll = *overlay.scrollArea();
    EXPECT_TRUE(scroll.verticalScrollBar()->isVisibleTo(&overlay));
    EXPECT_FALSE(scroll.horizontalScrollBar()->isVisibleTo(&overlay));
    EXPECT_EQ(scroll.geometry(), QRect(14, 14, 872, 572)) << "padded 14 on every side";
    // Scrolled before the mapping, because a row's place in the viewport moves with the scroll
    // value.
    scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
    const HelpRow& last = *section(overlay, "STATUS").rows().back();
    const QRect shown(last.mapTo(scroll.viewport(), QPoint(0, 0)), last.size());
    EXPECT_TRUE(scroll.viewport()->rect().contains(shown)) << "the last row scrolls into view";

    renderToImage(overlay, {300, 600});
    int wrapped = 0;
    for (const HelpSection* s : overlay.sections()) {
        // Starts at the title, so the first row must lie below it as well. QRect::bottom() is the
        // last row of pixels inside, so a row starting right at the next pixel still passes.
        int bottom = s->title()->geometry().bottom();
        for (const HelpRow* row : s->rows()) {
            const QFontMetrics metrics(KorvalinFonts::brand(8));
            EXPECT_GE(row->height(), row->heightForWidth(row->width())) << row->key().toStdString();
            EXPECT_GT(row->y(), bottom) << "rows never overlap";
            bottom = row->geometry().bottom();
            if (row->height() >= 2 * metrics.height()) ++wrapped;
        }
    }
    EXPECT_GT(wrapped, 20) << "long descriptions take several lines";
}

TEST_F(HelpOverlayTest, KeysRightAlignInTheirColumnAndLongKeysWidenOnlyTheirRow) {
    setLook(UIMode::legacy);
    HelpOverlayView overlay;
    const QImage image = renderToImage(overlay, {1200, 900});
    // Sampled in row 6, above the content that begins 14 points down, so it is bare panel.
    const QColor panel = image.pixelColor(image.width() / 2, 6);
    // The ink columns of a row, from its left edge, before and after a given x.
    const auto inkSpan = [&](const HelpRow& row, int from, int to) {
        const QPoint origin = row.mapTo(&overlay, QPoint(0, 0));
        // The empty span is {INT_MAX, -1}; ink replaces it through min and max, and a stretch
        // without ink returns it unchanged.
        std::pair<int, int> span{INT_MAX, -1};
        for (int x = from; x < to; ++x)
            for (int y = 0; y < row.height(); ++y)
                if (ink(image, origin + QPoint(x, y), panel)) {
                    span = {std::min(span.first, x), std::max(span.second, x)};
                    break;
                }
        return span;
    };
    const HelpRow& space = row(overlay, "TRANSPORT", "Space");
    const HelpRow& r = row(overlay, "TRANSPORT", "R");
    for (const HelpRow* short_ : {&space, &r}) {
        EXPECT_EQ(short_->descriptionLeft(), 42);
        // Covers the key and the 6-point gap. The last ink must fall in columns 33 to 35: the key
        // ends at 36, with a little room for the blank edge of a glyph.
        const auto key = inkSpan(*short_, 0, 42);
        EXPECT_GE(key.second, 33) << "right-aligned at 36";
        EXPECT_LT(key.second, 36);
        EXPECT_GE(inkSpan(*short_, 36, short_->width()).first, 42);
    }
    const HelpRow& osc = row(overlay, "MODE", "/kr/action/<id>");
    EXPECT_GT(osc.descriptionLeft(), 60);
    EXPECT_GT(inkSpan(osc, 0, osc.descriptionLeft()).second, 42) << "the key runs past 36";
    EXPECT_GE(inkSpan(osc, osc.descriptionLeft() - 5, osc.width()).first, osc.descriptionLeft());
    EXPECT_EQ(row(overlay, "MOUSE", "Click").descriptionLeft(), 42) << "the next rows stay at 36";
    EXPECT_EQ(section(overlay, "SESSIONS").rows()[3]->key(), " > KERFIN");
}

TEST_F(HelpOverlayTest, PanelsAreRoundedAndOutlinedOnlyInTheLegacyLook) {
    const QColor outline = test::asPainted(HelpPanel::grey(0.15f));
    for (const UIMode look : {UIMode::legacy, UIMode::korvalin}) {
        setLook(look);
        HelpOverlayView overlay;
        MixerHelpOverlay mixer;
        // In the order of the panels below, where which picks the fill for each.
        const QColor korvalinFills[] = {VX::withOpacity(VX::surface, 0.97), HelpPanel::legacyFill};
        int which = 0;
        for (QWidget* panel : {static_cast<QWidget*>(&overlay), static_cast<QWidget*>(&mixer)}) {
            const QSize size = panel == &mixer ? mixer.sizeHint() : QSize(900, 600);
            const QImage image = renderToImage(*panel, size);
            const QColor corner = image.pixelColor(0, 0);
            // Halfway down the left edge, clear of the rounded corners, so the outline is hit if
            // there is one.
            const QColor edge = image.pixelColor(0, size.height() / 2);
            const QColor fill = korvalinFills[which++];
            if (look == UIMode::legacy) {
                EXPECT_EQ(corner.alpha(), 0) << "the background shows in a round corner";
                EXPECT_TRUE(near(edge, outline)) << edge.name().toStdString();
                // One pixel further in is already fill, so the outline is one pixel wide.
                EXPECT_TRUE(near(image.pixelColor(1, size.height() / 2),
                                 test::asPainted(HelpPanel::legacyFill)));
            } else {
                EXPECT_TRUE(near(corner, test::asPainted(fill))) << corner.name().toStdString();
                EXPECT_TRUE(near(edge, test::asPainted(fill))) << "no outline";
            }
        }
    }
}

TEST_F(HelpOverlayTest, MixerHelpDescriptionsStartInOneColumn) {
    for (const UIMode look : {UIMode::legacy, UIMode::korvalin}) {
        setLook(look);
        MixerHelpOverlay mixer;
        renderToImage(mixer, mixer.sizeHint());
        // Positions in the overlay's own coordinates, gathered from every section: a single value
        // left in the set means that the descriptions share one left edge.
        std::set<int> starts;
        for (const HelpSection* section : mixer.sections())
            for (const HelpRow* row : section->rows())
                starts.insert(row->mapTo(&mixer, QPoint(row->descriptionLeft(), 0)).x());
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_GE(*starts.begin(), MixerHelpOverlay::kPadding + 60 + 8);
    }
}

} // namespace
} // namespace kr
