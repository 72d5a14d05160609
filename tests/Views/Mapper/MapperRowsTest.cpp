/*
 * Builds the mapper's small widgets one at a time, without the mapper view around them, and checks
 * their text, their mouse handling and the colours they paint. Input comes from Qt events sent
 * straight to a widget or from events pushed into an InputMonitor that a strip watches. Colour
 * checks render the widget to an image and compare single pixels with the expected layers, listed
 * from bottom to top, within a tolerance. The sample points therefore have to keep clear of text
 * and, unless the corner itself is tested, of rounded corners.
 */
#include "Input/InputMonitor.h"
#include "Kit/RenderToImage.h"
#include "Theme/VX.h"
#include "Views/Controls/MapperStyle.h"
#include "Views/Mapper/ActionRow.h"
#include "Views/Mapper/BindingChips.h"
#include "Views/Mapper/Chip.h"
#include "Views/Mapper/ElidedLabel.h"
#include "Views/Mapper/ListenButton.h"
#include "Views/Mapper/MonitorStrip.h"
#include "Views/Mapper/SidebarRow.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"

#include <QEnterEvent>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <functional>
#include <gtest/gtest.h>

namespace kr {
namespace {

// Computed once at program start, before a test sets a look; tests that switch the look go on
// using this value.
const QColor kBlue = accent(BindingSource::keyboard);

// Returns null when root holds no such widget, which
// LongIdStaysOneLineAndTheListenColumnKeepsItsWidth uses to show that a read-only row has no
// listen button. The pointer lives no longer than root's widget tree.
template <class W> W* first(const QWidget& root) {
    const std::vector<W*> found = test::widgetsOf<W>(root);
    return found.empty() ? nullptr : found.front();
}

// Sends the enter event directly, so the result doesn't depend on where the real pointer is. The
// point is in the widget's own coordinates and is passed as the window position too, which fits a
// widget without a parent.
void hover(QWidget& widget, QPointF at) {
    QEnterEvent enter(at, at, widget.mapToGlobal(at));
    QCoreApplication::sendEvent(&widget, &enter);
}

InputBinding keyBinding(std::vector<std::string> chord) {
    return {.source = BindingSource::keyboard,
            .actionId = "play_stop",
            .context = "global",
            .chord = std::move(chord)};
}

class MapperRowsTest : public testing::Test {
protected:
    QApplication& app = test::viewsApp();
    test::LookScope scope;
};

// The Korvalin look changes the size asked for, 12 to 13 and 8 to 11, and answers a monospaced
// request with its normal text family. The legacy look keeps the size and does give a monospaced
// font.
TEST_F(MapperRowsTest, MapperFontFollowsTheLook) {
    scope.setLook(UIMode::korvalin);
    EXPECT_EQ(VX::fontSize(mapperFont(12, VXWeight::regular)), 13);
    EXPECT_EQ(VX::fontSize(mapperFont(8, VXWeight::heavy)), 11);
    EXPECT_EQ(mapperFont(12, VXWeight::regular, FontDesign::monospaced).family(),
              VX::textFont(13, VXWeight::regular).family());
    EXPECT_EQ(mapperFont(8, VXWeight::heavy).weight(), VX::textFont(11, VXWeight::heavy).weight());

    scope.setLook(UIMode::legacy);
    const QFont mono = mapperFont(12, VXWeight::semibold, FontDesign::monospaced);
    EXPECT_EQ(VX::fontSize(mono), 12);
    EXPECT_EQ(mono.weight(), QFont::DemiBold);
    // QFontInfo describes the font that the system really found, while QFont would just repeat
    // what was requested.
    EXPECT_TRUE(QFontInfo(mono).fixedPitch());
    EXPECT_EQ(VX::fontSize(mapperFont(8, VXWeight::heavy)), 8);
}

TEST_F(MapperRowsTest, MonitorStripShowsTheLastEventOfItsSource) {
    InputMonitor monitor;
    MonitorStrip strip(monitor, BindingSource::keyboard, kBlue);
    // Before the first event the strip shows a dash as its value, yet already carries the label of
    // its source.
    EXPECT_FALSE(strip.hasEvent());
    EXPECT_EQ(strip.value(), "—");
    EXPECT_EQ(strip.label(), "KEYBOARD IN");

    struct Case {
        BindingSource source;
        std::function<void(InputMonitor&)> push;
        QString value;
        QString label;
    };
    const std::vector<Case> cases = {
        {BindingSource::keyboard,
         [](InputMonitor& m) {
             m.pushKeyboard({.chord = {"cmd", "shift", "r"}, .pressed = true});
         },
         "cmd + shift + r", "KEYBOARD IN"},
        {BindingSource::keyboard,
         [](InputMonitor& m) {
             m.pushKeyboard({.chord = {"cmd", "shift", "r"}, .pressed = true});
             // A key release leaves the chord on show, while a joystick release turns the arrow
             // from ↓ to ↑, as the cases below expect.
             m.pushKeyboard({.chord = {"cmd", "shift", "r"}, .pressed = false});
         },
         "cmd + shift + r", "KEYBOARD IN"},
        {BindingSource::joystick,
         [](InputMonitor& m) { m.pushJoystick({.pad = "pad5", .pressed = true}); }, "pad5 ↓",
         "JOYSTICK IN"},
        {BindingSource::joystick,
         [](InputMonitor& m) {
             m.pushJoystick({.pad = "pad5", .pressed = true});
             m.pushJoystick({.pad = "pad5", .pressed = false});
         },
         "pad5 ↑", "JOYSTICK IN"},
        {BindingSource::midi,
         [](InputMonitor& m) {
             // Channels count from 0 in the event and from 1 on screen, so channel 0 reads "ch1".
             m.pushMIDI({.source = "", .kind = "cc", .channel = 0, .number = 7, .value = 127});
         },
         "CC7 ch1 = 127", "MIDI IN"},
        {BindingSource::osc,
         [](InputMonitor& m) { m.pushOSC({.address = "/kr/play", .argsPretty = ""}); }, "/kr/play",
         "OSC IN"},
        {BindingSource::osc,
         [](InputMonitor& m) { m.pushOSC({.address = "/kr/vol", .argsPretty = "0.5 1"}); },
         "/kr/vol 0.5 1", "OSC IN"},
    };
    for (const Case& c : cases) {
        InputMonitor fresh;
        // The source has to be set before the event is pushed, because switching the source drops
        // the last event. Each case gets its own monitor, so nothing carries over from the one
        // before.
        fresh.monitoredSource = c.source;
        MonitorStrip shown(fresh, c.source, accent(c.source));
        c.push(fresh);
        EXPECT_TRUE(shown.hasEvent()) << c.value.toStdString();
        EXPECT_EQ(shown.value(), c.value);
        EXPECT_EQ(shown.label(), c.label);
    }
}

// The strip is built once and has to follow later changes of monitoredSource: it reads "captured"
// while its own source is the monitored one and "passthrough" otherwise.
TEST_F(MapperRowsTest, MonitorStripStatusAndRepaintFollowTheWatchedSource) {
    InputMonitor monitor;
    MonitorStrip strip(monitor, BindingSource::midi, accent(BindingSource::midi));
    EXPECT_EQ(strip.status(), "passthrough");
    monitor.monitoredSource = BindingSource::midi;
    EXPECT_EQ(strip.status(), "captured · not firing actions");
    // Channel 9 is shown as "ch10", and the value of a note is written with a "v" in place of the
    // "=" used for a controller.
    monitor.pushMIDI({.source = "", .kind = "note", .channel = 9, .number = 60, .value = 100});
    EXPECT_EQ(strip.value(), "Note 60 ch10 v100");
    monitor.monitoredSource = BindingSource::keyboard;
    EXPECT_EQ(strip.status(), "passthrough");
    EXPECT_EQ(strip.value(), "—"); // leaving a source drops its last event

    // The dot: full accent with an event, dim without.
    monitor.monitoredSource = BindingSource::midi;
    // The strip is never shown, so it gets its size by hand. Going back to MIDI brings no old
    // event with it, which makes the first image the one with the dim dot.
    strip.resize(500, strip.sizeHint().height());
    const QImage before = renderToImage(strip, strip.size());
    monitor.pushMIDI({.source = "", .kind = "cc", .channel = 0, .number = 7, .value = 1});
    const QImage after = renderToImage(strip, strip.size());
    const QPoint dot(14 + 4, strip.height() / 2);
    // The layers are the dark base, the accent at 0.1 and the full accent on top, which hides the
    // other two. The tolerance of 12 leaves room for the smoothed edge of a small dot.
    EXPECT_TRUE(test::near(after.pixelColor(dot),
                           test::painted({QColor::fromRgbF(0, 0, 0, 0.25f),
                                          VX::withOpacity(accent(BindingSource::midi), 0.1),
                                          accent(BindingSource::midi)}),
                           12));
    EXPECT_NE(before.pixelColor(dot), after.pixelColor(dot));
}

TEST_F(MapperRowsTest, OnlyTheCrossOfAChipRemovesItsBinding) {
    std::vector<InputBinding> bindings = {keyBinding({"space"}), keyBinding({"cmd", "r"})};
    std::vector<UUID> removed;
    BindingChips chips(bindings, kBlue, [&](const UUID& id) { removed.push_back(id); });
    chips.resize(chips.sizeHint());
    const std::vector<Chip*> list = test::widgetsOf<Chip>(chips);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->text(), "space");
    // A chip joins its keys with a bare "+", unlike the monitor strip, which puts spaces around
    // it.
    EXPECT_EQ(list[1]->text(), "cmd+r");

    Chip& second = *list[1];
    // A complete click at x 8 hits the text and not the cross, so nothing may be removed.
    test::mouse(second, QEvent::MouseButtonPress, QPointF(8, second.height() / 2.0));
    test::mouse(second, QEvent::MouseButtonRelease, QPointF(8, second.height() / 2.0));
    EXPECT_TRUE(removed.empty());
    const QPointF cross = second.crossRect().center();
    test::mouse(second, QEvent::MouseButtonPress, cross);
    test::mouse(second, QEvent::MouseButtonRelease, cross);
    // One click on the cross reports one id, and it is that of the second binding, so chips keep
    // the order of the list they were given.
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], bindings[1].id);

    // Without bindings there is a single label with a dash and no chip at all.
    BindingChips empty({}, kBlue, [](const UUID&) {});
    const QList<QLabel*> labels = empty.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "—");
    EXPECT_TRUE(test::widgetsOf<Chip>(empty).empty());
}

TEST_F(MapperRowsTest, ChipCrossTurnsRedUnderThePointer) {
    Chip chip("space", kBlue, [] {});
    chip.resize(chip.sizeHint());
    hover(chip, chip.crossRect().center());
    EXPECT_TRUE(chip.chipHover());
    EXPECT_TRUE(chip.xHover());
    const QImage image = renderToImage(chip, chip.size());
    const QRectF circle = chip.crossRect();
    // Beside the cross's strokes, inside the circle.
    const QPoint red(int(circle.center().x()), int(circle.top() + 2));
    // The hovered chip is filled at 0.35, against 0.22 at rest in
    // KorvalinShapesAreSquareWithoutOutline, and the red circle at 0.85 lies on top of it.
    EXPECT_TRUE(test::near(
        image.pixelColor(red),
        test::painted({VX::withOpacity(kBlue, 0.35), QColor::fromRgbF(1, 0, 0, 0.85f)}), 12));
}

TEST_F(MapperRowsTest, SelectedSidebarRowKeepsItsLookUnderThePointer) {
    SidebarRow row("Transport", 12, true, kBlue, [] {});
    row.resize(180, row.sizeHint().height());
    hover(row, QPointF(90, 5));
    ASSERT_TRUE(row.hovering());
    const QImage image = renderToImage(row, row.size());
    // Selection wins over hover: x 1 shows the full accent at the left edge and x 60 the accent at
    // 0.16, with no white hover tint mixed in.
    EXPECT_TRUE(test::near(image.pixelColor(1, 2), test::asPainted(kBlue)));
    EXPECT_TRUE(test::near(image.pixelColor(60, 2), test::asPainted(VX::withOpacity(kBlue, 0.16))));

    SidebarRow plain("Loop", 3, false, kBlue, [] {});
    plain.resize(180, plain.sizeHint().height());
    hover(plain, QPointF(90, 5));
    const QImage hovered = renderToImage(plain, plain.size());
    // At the same x 1 the unselected row shows just white at 0.04, so it has no accent edge and
    // its hover tint reaches the border.
    EXPECT_TRUE(
        test::near(hovered.pixelColor(1, 2), test::asPainted(QColor::fromRgbF(1, 1, 1, 0.04f))));
}

TEST_F(MapperRowsTest, HoveredZebraRowShowsBothTints) {
    const RegisteredAction action{
        .id = "play_stop", .name = "Play / Stop", .category = ActionCategory::transport};
    // The two flags are editable and then zebra; both are on here.
    ActionRow row(
        action, {}, kBlue, true, true, [](const UUID&) {}, [] {});
    row.resize(700, row.sizeHint().height());
    const QPoint gap(3, 3); // inside the row's padding
    EXPECT_TRUE(test::near(renderToImage(row, row.size()).pixelColor(gap),
                           test::asPainted(QColor::fromRgbF(1, 1, 1, 0.015f))));
    hover(row, QPointF(gap));
    // Hover adds the accent at 0.08 over the zebra tint of 0.015 and doesn't replace it, so the
    // expected colour has both layers in that order.
    EXPECT_TRUE(test::near(
        renderToImage(row, row.size()).pixelColor(gap),
        test::painted({QColor::fromRgbF(1, 1, 1, 0.015f), VX::withOpacity(kBlue, 0.08)})));
}

TEST_F(MapperRowsTest, LongIdStaysOneLineAndTheListenColumnKeepsItsWidth) {
    // 1 + 198 + 1 = 200 characters with different ends. Seeing both "a" and "z" around the
    // ellipsis shows that the middle is cut out and not the tail.
    const std::string longId = "a" + std::string(198, 'x') + "z";
    const RegisteredAction action{.id = longId, .name = "Long", .category = ActionCategory::app};
    for (bool editable : {true, false}) {
        ActionRow row(
            action, {}, kBlue, editable, false, [](const UUID&) {}, [] {});
        row.resize(800, row.sizeHint().height());
        // Showing the row makes Qt run its layout, so the widths read below are the final ones.
        row.show();
        auto* id = dynamic_cast<ElidedLabel*>(row.findChild<QWidget*>("id"));
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->fullText().toStdString(), longId);
        EXPECT_TRUE(id->text().startsWith("a"));
        EXPECT_TRUE(id->text().endsWith("z"));
        EXPECT_TRUE(id->text().contains(QChar(0x2026)));
        EXPECT_LE(id->width(), ActionRow::kNameWidth);
        // One line of text plus 2 pixels of slack; an id wrapped onto a second line would exceed
        // it.
        EXPECT_LE(id->height(), id->fontMetrics().height() + 2);
        EXPECT_EQ(row.findChild<QWidget*>("listen")->width(), ActionRow::kListenWidth);
        // The button exists on editable rows alone, yet the column named "listen" keeps its width
        // either way, so both kinds of row line up.
        EXPECT_EQ(first<ListenButton>(row) != nullptr, editable);
    }
}

TEST_F(MapperRowsTest, KorvalinShapesAreSquareWithoutOutline) {
    const RegisteredAction action{
        .id = "play_stop", .name = "Play / Stop", .category = ActionCategory::transport};
    for (UIMode look : {UIMode::korvalin, UIMode::legacy}) {
        scope.setLook(look);
        ActionRow row(
            action, {keyBinding({"space"})}, kBlue, true, false, [](const UUID&) {}, [] {});
        row.resize(800, row.sizeHint().height());
        row.show();
        const QImage image = renderToImage(row, row.size());
        const bool square = look == UIMode::korvalin;
        struct Shape {
            QWidget* widget;
            QColor fill;
        };
        const std::vector<Shape> shapes = {
            {first<Chip>(row), VX::withOpacity(kBlue, 0.22)},
            {row.findChild<QWidget*>("badge"), QColor::fromRgbF(1, 1, 1, 0.06f)},
            {first<ListenButton>(row), VX::withOpacity(kBlue, 0.12)},
        };
        for (const Shape& shape : shapes) {
            ASSERT_NE(shape.widget, nullptr);
            // The image is of the whole row, so each widget's box is first mapped into the row's
            // coordinates.
            const QRect box(shape.widget->mapTo(&row, QPoint(0, 0)), shape.widget->size());
            const QColor corner = image.pixelColor(box.topLeft());
            const QColor edge = image.pixelColor(box.left(), box.center().y());
            // The corner pixel tells whether the shape is rounded, and the pixel halfway down the
            // left side whether it has an outline. In the Korvalin look both must be the plain
            // fill; in the legacy look the corner must differ from it.
            if (square) {
                EXPECT_TRUE(test::near(corner, test::asPainted(shape.fill)));
                EXPECT_TRUE(test::near(edge, test::asPainted(shape.fill)));
            } else {
                EXPECT_FALSE(test::near(corner, test::asPainted(shape.fill)));
            }
        }
    }
}

TEST_F(MapperRowsTest, ListenFiresOnlyOnReleaseOverIt) {
    int fired = 0;
    ListenButton button(kBlue, [&] { ++fired; });
    button.resize(button.sizeHint());
    test::mouse(button, QEvent::MouseButtonPress, QPointF(5, 5));
    // Dragging far outside keeps the button pressed and in its held colour of 0.55; the press ends
    // with the release, which fires nothing out there.
    test::mouse(button, QEvent::MouseMove, QPointF(300, 300));
    EXPECT_TRUE(button.pressing());
    EXPECT_EQ(button.background(), VX::withOpacity(kBlue, 0.55));
    const QImage held = renderToImage(button, button.size());
    EXPECT_TRUE(test::near(held.pixelColor(2, button.height() / 2),
                           test::asPainted(VX::withOpacity(kBlue, 0.55))));
    test::mouse(button, QEvent::MouseButtonRelease, QPointF(300, 300));
    EXPECT_FALSE(button.pressing());
    EXPECT_EQ(fired, 0);

    // The same button then fires once on a normal click, so the abandoned press leaves nothing
    // behind.
    test::mouse(button, QEvent::MouseButtonPress, QPointF(5, 5));
    test::mouse(button, QEvent::MouseButtonRelease, QPointF(5, 5));
    EXPECT_EQ(fired, 1);
}

} // namespace
} // namespace kr
