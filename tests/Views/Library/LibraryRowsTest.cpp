/*
 * Checks how library waveforms are painted and how the row of a cloud clip looks and reacts. The
 * painting tests send fills to a recording device, so shapes, colours and alpha can be compared as
 * numbers instead of pixels. The row tests build a clip in a chosen download state, show it in a
 * row whose callbacks count, and then click widgets or sample a rendered image. The row fixture
 * derives from the painting one, whose constructor sets up the application before any widget
 * exists.
 */
#include "Kit/RenderToImage.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "Theme/VX.h"
#include "Views/Library/CloudClipRow.h"
#include "Views/Library/LibraryWaveformInk.h"
#include "Views/Library/PlainButton.h"
#include "Views/Library/ProgressSpinner.h"
#include "Views/RecordingPaintDevice.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"
#include "support/ScopedEnv.h"

#include <QApplication>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace kr {
namespace {

using test::RecordingPaintDevice;
using Fill = RecordingPaintDevice::Fill;

// Draws onto a recording device and returns its fills in painting order, which the glow test
// relies on. Without light values the list is empty and nothing glows.
std::vector<Fill> ink(QSize size, std::vector<float> bins, std::vector<double> light = {}) {
    RecordingPaintDevice device(size.width(), size.height());
    QPainter painter(&device);
    LibraryWaveformInk::draw(painter, QSizeF(size), bins, light);
    painter.end();
    return device.fills();
}

class LibraryInkTest : public testing::Test {
protected:
    LibraryInkTest() { test::viewsApp(); }
};

TEST_F(LibraryInkTest, TrianglesAlternateAroundTheMiddleWithWideBases) {
    // 10 wide, 4 bins: columns 2.5 wide, half bases 3.5; height 100: middle 50, amplitude 36.
    const auto fills = ink({10, 100}, {1, 0.5f, -1, 2});
    ASSERT_EQ(fills.size(), 4u);
    // The peak is 2; a negative level draws at 0.
    const double tips[] = {50 - 18, 50 + 9, 50, 50 + 36};
    // Each bin over the peak of 2: 1 gives 0.5, 0.5 gives 0.25, -1 gives 0 and 2 gives 1. The tip
    // lies 36 times the level from the middle, up for even columns and down for odd ones, so 0.5
    // puts it at 50 - 18 and 0.25 at 50 + 9.
    const double levels[] = {0.5, 0.25, 0, 1};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Centre of column i: half of 2.5, then 2.5 for each column before it. The bases are 7
        // wide, so neighbouring triangles overlap.
        const double x = 1.25 + 2.5 * static_cast<double>(i);
        const QPolygonF& triangle = fills[i].polygon;
        ASSERT_EQ(triangle.size(), 3);
        EXPECT_NEAR(triangle[0].x(), x - 3.5, 1e-9);
        EXPECT_NEAR(triangle[1].x(), x + 3.5, 1e-9);
        EXPECT_DOUBLE_EQ(triangle[0].y(), 50);
        EXPECT_NEAR(triangle[2].y(), tips[i], 1e-5);
        // Louder bins are more opaque: level 1 gives 0.78, level 0.5 gives (0.34 + 0.32) * 0.78 =
        // 0.5148, and level 0 still 0.2496.
        EXPECT_NEAR(fills[i].color.alphaF(), (0.68 * levels[i] + 0.32) * 0.78, 0.002);
        EXPECT_EQ(fills[i].color.rgb(), VX::accentHi.rgb());
        EXPECT_EQ(fills[i].rule, Qt::WindingFill);
        EXPECT_TRUE(fills[i].antialiased);
    }
    // Narrow columns keep a base of 1.5 either side.
    const auto narrow = ink({10, 100}, std::vector<float>(100, 1.0f));
    // 100 bins in a width of 10 make columns of 0.1, far too narrow for a visible base, so the
    // minimum applies.
    ASSERT_EQ(narrow.size(), 100u);
    EXPECT_NEAR(narrow[0].polygon[1].x() - narrow[0].polygon[0].x(), 3.0, 1e-9);
}

TEST_F(LibraryInkTest, PeakLeavesOutNonFiniteBinsAndFloorsAtATenThousandth) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto silent = ink({40, 20}, {0, 0, 0});
    // Silence still records one flat triangle for each bin, so the number of fills follows the
    // number of bins and not their loudness.
    ASSERT_EQ(silent.size(), 3u);
    for (const Fill& fill : silent) {
        EXPECT_NEAR(fill.color.alphaF(), 0.2496, 0.002);
        EXPECT_DOUBLE_EQ(fill.polygon[2].y(), 10); // no height: nothing visible
    }
    // 0.00005 over the floor of 0.0001 is half; NaN and infinity draw at 0.
    const auto odd = ink({40, 100}, {0.00005f, nan, inf, -inf});
    ASSERT_EQ(odd.size(), 4u);
    // The largest finite bin, 0.00005, is below the floor, so the floor divides: 0.5 * 36 = 18.
    // Were infinity counted in the peak, this column would come out flat.
    EXPECT_NEAR(odd[0].polygon[2].y(), 50 - 18, 1e-3);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_DOUBLE_EQ(odd[i].polygon[2].y(), 50);
    // Without width or without bins there is no column to draw, and nothing is recorded.
    EXPECT_TRUE(ink({0, 20}, {1}).empty());
    EXPECT_TRUE(ink({40, 20}, {}).empty());
}

TEST_F(LibraryInkTest, GlowLaysWhiteOnLitColumnsOnly) {
    // Column 0 at the peak glows fully, column 1 at 0.001 not, column 2 has level 0,
    // column 3 lies past the glow list.
    const auto fills = ink({40, 20}, {1, 1, 0, 1}, {1, 0.001, 1});
    // Four columns and one glow. The white fill comes right after its own column, so columns 1 to
    // 3 move to fills 2 to 4.
    ASSERT_EQ(fills.size(), 5u);
    EXPECT_EQ(fills[0].color.rgb(), VX::accentHi.rgb());
    EXPECT_EQ(fills[1].color.rgb(), QColor(Qt::white).rgb());
    // A column at full level lit by 1 glows with alpha 0.702.
    EXPECT_NEAR(fills[1].color.alphaF(), 0.78 * 0.9, 0.002);
    EXPECT_EQ(fills[1].polygon, fills[0].polygon);
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(fills[i].color.rgb(), VX::accentHi.rgb());
    EXPECT_EQ(ink({40, 20}, {1, 1}, {}).size(), 2u);
}

// With one argument the clip is either on disk or evicted; the second marks an evicted one as on
// its way. The creation time and duration match the first row of the subtitle table.
CloudClip clip(bool downloaded, bool downloading = false) {
    return CloudClip{.id = "nimbra/a",
                     .title = "Morning take",
                     .app = "nimbra",
                     .createdAt =
                         std::chrono::system_clock::time_point{} + std::chrono::seconds(1740853800),
                     .durationSec = 75.9,
                     .waveform = {0.2f, 1.0f, 0.5f, 0.8f},
                     .url = "/tmp/clips/a.wav",
                     .isDownloaded = downloaded,
                     .downloading = downloading};
}

TEST_F(LibraryInkTest, SubtitleTable) {
    // The subtitle prints local time, so a fixed zone keeps the expected text the same on every
    // machine.
    test::ScopedEnv zone("TZ", "UTC");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::optional<std::chrono::system_clock::time_point> date =
        std::chrono::system_clock::time_point{} + std::chrono::seconds(1740853800);
    // Seconds are cut, not rounded, and minutes run past the hour: 75.9 gives 1:15 and 3605 gives
    // 60:05. NaN and a value too large for a time give no duration text. Parts that are missing
    // also take their separator with them.
    const struct {
        std::optional<double> duration;
        std::optional<std::chrono::system_clock::time_point> date;
        bool downloaded;
        const char* expected;
    } cases[] = {
        {75.9, date, true, "1:15 · 2025-03-01 18:30"},
        {3605, std::nullopt, true, "60:05"},
        {nan, std::nullopt, true, ""},
        {1e300, std::nullopt, false, "in iCloud"},
        {std::nullopt, date, true, "2025-03-01 18:30"},
        {std::nullopt, std::nullopt, false, "in iCloud"},
        {0.4, date, false, "0:00 · 2025-03-01 18:30 · in iCloud"},
    };
    for (const auto& c : cases) {
        CloudClip clip{
            .createdAt = c.date, .durationSec = c.duration, .isDownloaded = c.downloaded};
        EXPECT_EQ(CloudClipRow::subtitle(clip), c.expected);
    }
}

class CloudClipRowTest : public LibraryInkTest {
protected:
    std::unique_ptr<CloudClipRow> row(const CloudClip& clip) {
        auto row = std::make_unique<CloudClipRow>(clip);
        // The first callback counts double clicks, the second download requests. Both capture the
        // fixture, which outlives the rows the tests hold.
        row->setCallbacks([this] { ++doubleClicks_; }, [this] { ++downloads_; });
        // The pixel positions in the tests below count on this size of 300 by 40.
        row->resize(300, 40);
        row->show();
        return row;
    }

    // The row's one child of the type, when it is shown.
    template <class T> static T* shown(CloudClipRow& row) {
        // Qt's typed child search goes by meta-object, and a class without its own would match as
        // its base. Searching plain widgets and casting finds the exact type.
        for (QWidget* child : row.findChildren<QWidget*>())
            if (auto* found = dynamic_cast<T*>(child); found && found->isVisibleTo(&row))
                return found;
        return nullptr;
    }
    static bool spinning(CloudClipRow& row) { return shown<ProgressSpinner>(row); }
    static PlainButton* downloadButton(CloudClipRow& row) { return shown<PlainButton>(row); }

    test::LookScope look_;
    int doubleClicks_ = 0;
    int downloads_ = 0;
};

TEST_F(CloudClipRowTest, StateAtTheRightFollowsTheClip) {
    auto evicted = row(clip(false));
    EXPECT_FALSE(spinning(*evicted));
    ASSERT_TRUE(downloadButton(*evicted));
    EXPECT_EQ(downloadButton(*evicted)->text(), "↓");
    EXPECT_EQ(downloadButton(*evicted)->toolTip(), "Download from iCloud");
    EXPECT_EQ(vandrelCursorContextOf(downloadButton(*evicted)), VandrelCursorContext::interactive);
    downloadButton(*evicted)->click();
    EXPECT_EQ(downloads_, 1);

    // The same row goes through the three states: evicted shows the button, downloading the
    // spinner, downloaded neither. The children are looked up afresh after each change, as the row
    // may hide or replace them.
    evicted->setClip(clip(false, true));
    EXPECT_TRUE(spinning(*evicted));
    EXPECT_FALSE(downloadButton(*evicted));
    evicted->setClip(clip(true));
    EXPECT_FALSE(spinning(*evicted));
    EXPECT_FALSE(downloadButton(*evicted));
    EXPECT_EQ(vandrelCursorContextOf(evicted.get()), VandrelCursorContext::interactive);
}

TEST_F(CloudClipRowTest, OnlyADoubleClickLoadsAndADragCarriesTheFile) {
    auto evicted = row(clip(false));
    // Between the thumbnail and the title: the row itself takes it.
    const QPoint gap(54 + CloudClipRow::kThumbnailWidth + 4, 20);
    test::click(*evicted, gap);
    EXPECT_EQ(doubleClicks_, 0);
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(gap), evicted->mapToGlobal(QPointF(gap)),
                      Qt::LeftButton, Qt::LeftButton, {});
    // The event goes to the child under the point, or to the row when childAt() finds none there.
    QCoreApplication::sendEvent(evicted->childAt(gap) ? evicted->childAt(gap) : evicted.get(),
                                &twice);
    EXPECT_EQ(doubleClicks_, 1);
    // mimeData() hands over a new object that the caller must delete. The clip is evicted, and its
    // file is offered all the same.
    std::unique_ptr<QMimeData> data(evicted->mimeData());
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls()[0], QUrl::fromLocalFile("/tmp/clips/a.wav"));

    // A name that is not UTF-8 travels with its own bytes.
    CloudClip latin1 = clip(true);
    latin1.url = "/tmp/clips/D\xE9mo 1.wav";
    // The row is a temporary that dies with this statement, so the data must not depend on it. The
    // byte E9 must arrive as %E9; a detour through Unicode text would change it.
    data.reset(row(latin1)->mimeData());
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls()[0].toEncoded(), "file:///tmp/clips/D%E9mo%201.wav");
}

TEST_F(CloudClipRowTest, ThumbnailAndBordersInBothLooks) {
    for (const UIMode mode : {UIMode::korvalin, UIMode::legacy}) {
        SCOPED_TRACE(rawValue(mode));
        look_.setLook(mode);
        CloudClip plain = clip(true);
        // Without a waveform the sampled pixels show the bare fill and no ink.
        plain.waveform.clear();
        auto shown = row(plain);
        const QImage image = renderToImage(*shown, {300, 40});
        const QColor thumbnail = QColor::fromRgbF(0.08f, 0.09f, 0.12f);
        const QColor rowFill = QColor::fromRgbF(0.07f, 0.075f, 0.1f);
        const int top = (40 - CloudClipRow::kThumbnailHeight) / 2;
        EXPECT_TRUE(test::near(image.pixelColor(54 + 42, top + 11), thumbnail));
        EXPECT_TRUE(test::near(image.pixelColor(53, top + 11), rowFill));
        // Outlines belong to the legacy look: there the edge pixels must differ from the fill, in
        // the other look they must equal it.
        const bool legacy = mode == UIMode::legacy;
        // The outlines: the row's at its edge, the thumbnail's at its own.
        EXPECT_EQ(test::near(image.pixelColor(150, 0), rowFill), !legacy);
        EXPECT_EQ(test::near(image.pixelColor(54, top + 11), thumbnail), !legacy);
    }
    auto inked = row(clip(true));
    const QImage image = renderToImage(*inked, {300, 40});
    // The thumbnail fill has a blue of about 31 out of 255 and the row fill about 26, so neither
    // counts as lit. The look is still legacy here, left over from the last round of the loop.
    int lit = 0;
    for (int x = 54; x < 54 + CloudClipRow::kThumbnailWidth; ++x)
        for (int y = 0; y < 40; ++y)
            lit += image.pixelColor(x, y).blue() > 150;
    EXPECT_GT(lit, 50);
}

} // namespace
} // namespace kr
