/*
 * Exercises the input routing panel with real stores and captures from a rig, from mouse click or
 * menu action to the store and back to the widgets. The fixture keeps one panel over one
 * collection. After a change, settle() clears deleted widgets, lays the panel out and leaves a
 * fresh picture in image, which the pixel checks read. The panel may replace its rows and scene
 * chips on the way, so the tests look them up again afterwards instead of holding on to pointers.
 */
#include "Views/Routing/InputRoutingPanel.h"

#include "Kit/RenderToImage.h"
#include "Kit/VXToolButtonStyle.h"
#include "State/InputRoutingStore.h"
#include "State/UIPrefKey.h"
#include "State/ViewTuningState.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"
#include "Views/Controls/LooperButton.h"
#include "Views/Controls/PixelHFader.h"
#include "Views/Routing/DeviceInputRoutingPanel.h"
#include "Views/Routing/InputScenesRow.h"
#include "Views/Routing/RouteMeter.h"
#include "Views/Routing/RouteToggle.h"
#include "Views/ViewsApp.h"
#include "support/Eventually.h"
#include "support/InputCaptureRig.h"
#include "support/Pixels.h"
#include "support/ScopedDefaults.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using testing::ElementsAre;

// Separators are left out, so a position in this list matches one in menu->actions() only while no
// separator comes before it.
QStringList titles(const QMenu* menu) {
    QStringList out;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator()) out << action->text();
    return out;
}

// Searches the actions attached to the widget itself, which is where the scene chips keep their
// menu items. Returns null when no title matches.
QAction* item(const QWidget* owner, const QString& title) {
    for (QAction* action : owner->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// Returns the first match or null. W needs a meta-object for findChildren(), which is why
// LooperButton has a search of its own below.
template <class W> W* childWithText(const QWidget* root, const QString& text) {
    for (W* child : root->findChildren<W*>())
        if (child->text() == text) return child;
    return nullptr;
}

LooperButton* pushButton(const QWidget* root, const QString& label) {
    for (LooperButton* button : test::widgetsOf<LooperButton>(*root))
        if (button->label() == label) return button;
    return nullptr;
}

// The views' own widget types carry no meta-object: found by name and cast.
template <class W> W* named(const QWidget* root, const char* name) {
    // Null both when no child has the name and when the first child of that name is of another
    // type.
    return dynamic_cast<W*>(root->findChild<QWidget*>(name));
}

// What a row shows, read from its widgets.
struct Row {
    // Not owned. The panel may delete it on a rebuild, so a Row is good only until the next
    // settle().
    QWidget* widget;
    QLabel* numberLabel() const { return widget->findChild<QLabel*>("number"); }
    QString number() const { return numberLabel()->text(); }
    QLabel* nameLabel() const { return widget->findChild<QLabel*>("name"); }
    QString name() const { return nameLabel()->text(); }
    QToolButton* pairButton() const { return widget->findChild<QToolButton*>("pair"); }
    QMenu* pairMenu() const { return widget->findChild<QMenu*>(); }
    RouteToggle* toggle(const char* name) const { return named<RouteToggle>(widget, name); }
    QString panLabel() const {
        return widget->findChild<QWidget*>("pan")->findChild<QLabel*>()->text();
    }
};

// The stores come before the panel, which refers to them, so they are built earlier and destroyed
// later; the scoped defaults precede the collection for the same reason.
class InputRoutingPanelTest : public testing::Test {
protected:
    // The body runs once all members are built, and the destructor's body before any of them goes,
    // so the installed queue is alive as long as it is installed.
    InputRoutingPanelTest() { MainQueue::install(&queue); }
    ~InputRoutingPanelTest() override { MainQueue::install(nullptr); }

    void attach(const std::vector<std::shared_ptr<DeviceInputCapture>>& captures) {
        test::attachAll(collection, captures);
        settle();
    }
    // Old widgets go, new ones are laid out and tick once.
    void settle() {
        // No event loop runs here, so deleteLater() takes effect only when its events are sent by
        // hand. Without this, name searches could still find the old widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The first render gives the rows their places, which refreshLive() needs to tell what is
        // in view; the second takes the picture with the refreshed values.
        image = renderToImage(panel, {250, 700});
        panel.refreshLive();
        image = renderToImage(panel, {250, 700});
    }
    // Reads the box's rows as they stand now; at() throws when there is no such box.
    std::vector<Row> rows(size_t box) const {
        std::vector<Row> out;
        for (QWidget* row : panel.boxes().at(box)->rows())
            out.push_back({row});
        return out;
    }
    InputRoutingStore& device(size_t index) { return *collection.devices().get().at(index); }

    QApplication& app = test::viewsApp();
    ManualMainQueue queue;
    test::ScopedDefaults scoped;
    test::InputCaptureRig rig;
    InputRoutingStore collection{scoped.defaults()};
    ViewTuningState tuning;
    InputRoutingPanel panel{collection, tuning};
    QImage image;
};

TEST_F(InputRoutingPanelTest, EmptyPanelAndTheDeviceMenu) {
    settle();
    EXPECT_TRUE(childWithText<QLabel>(&panel, "+ DEVICE adds an input"));
    EXPECT_TRUE(childWithText<QLabel>(&panel, "+ SCENE saves all inputs"));
    EXPECT_TRUE(childWithText<QLabel>(&panel, "mix inputs · record the sum"));
    // Close to the bottom of the 250 by 700 picture, where the empty panel shows plain background.
    EXPECT_TRUE(test::near(image.pixelColor(2, 690), VX::bg));

    auto desk = rig.capture("desk", 2);
    AudioDeviceInfo mic = rig.add("mic", 1);
    AudioDeviceInfo speakers = mic;
    speakers.uid = "out";
    // An output-only device is passed in with the others and must not appear in the menu.
    speakers.hasInput = false;
    collection.attach({desk}, {desk->device(), mic, speakers}, {"desk"}, {});
    settle();
    EXPECT_EQ(titles(panel.deviceMenu()), QStringList({"✓ desk", "mic"}));
    // Keeps every reported selection in order, so the two ways of changing it can be compared at
    // the end.
    std::vector<std::vector<std::string>> selections;
    collection.onDeviceSelection = [&](const auto& uids) { selections.push_back(uids); };
    panel.deviceMenu()->actions().at(1)->trigger();
    EXPECT_EQ(titles(panel.deviceMenu()), QStringList({"✓ desk", "✓ mic"}));
    // "−" in the box does what the menu item does.
    QTest::mouseClick(pushButton(panel.boxes().at(0), "\u2212"), Qt::LeftButton);
    // Adding the mic reports both devices; "−" in the first box, the desk's, then leaves the mic
    // alone.
    EXPECT_THAT(selections, ElementsAre(ElementsAre("desk", "mic"), ElementsAre("mic")));
}

TEST_F(InputRoutingPanelTest, PushButtonsTakeTheLookOfEitherModeAndCallTheStore) {
    auto two = rig.capture("two", 2);
    attach({two});
    struct Expected {
        QString label;
        QString hint;
        QSize size;
        double fontSize;
    };
    const Expected buttons[] = {
        {"+ SCENE", "Save all selected devices, pairs and mix settings", {76, 26}, 10},
        {"\u2212", "Remove this input device; its mix and pairs stay saved", {26, 26}, 11},
        {"RESET", "1 → L, 2 → R, the rest muted", {48, 26}, 9},
    };
    for (const UIMode mode : kAllUIModes) {
        SCOPED_TRACE(rawValue(mode));
        // The look is switched through the stored preference, as a user's choice would be, and
        // settle() brings the buttons up to date.
        scoped.defaults().set(UIPrefKey::kUIMode, std::string(rawValue(mode)));
        settle();
        const bool legacy = mode == UIMode::legacy;
        for (const Expected& e : buttons) {
            SCOPED_TRACE(e.label.toStdString());
            LooperButton* button = pushButton(&panel, e.label);
            ASSERT_TRUE(button);
            EXPECT_FALSE(button->isActive());
            EXPECT_EQ(button->size(), e.size);
            EXPECT_EQ(button->toolTip(), e.hint);
            // The legacy look keeps the small sizes, while the other raises them to at least 11:
            // "RESET" has 9 in one and 11 in the other.
            const QFont expected =
                legacy ? KorvalinFonts::brand(e.fontSize)
                       : VX::textFont(std::max(e.fontSize, 11.0), VXWeight::semibold);
            EXPECT_EQ(button->captionFont().family(), expected.family());
            EXPECT_EQ(button->captionFont().pointSizeF(), expected.pointSizeF());
        }
        // A clear spot of "RESET", left of its caption, over the device box.
        LooperButton* reset = pushButton(&panel, "RESET");
        // x = 3 stays left of the caption, and y = 13 is half of the button's height of 26.
        const QPoint spot = reset->mapTo(&panel, QPoint(3, 13));
        const QColor fill =
            legacy ? test::rgbF(0.16, 0.16, 0.16, 0.9)
                   : VXToolButtonStyle::colors(false, false, false, VX::accent).background;
        // The fill may be translucent, so the expected colour is the fill painted over the surface
        // of the box.
        EXPECT_TRUE(test::near(image.pixelColor(spot), test::painted({VX::surface, fill})))
            << image.pixelColor(spot).name().toStdString();
        // Leaves a picture of each look for inspection; no check depends on it.
        image.save(QString("/tmp/legacy3-panel-%1.png").arg(rawValue(mode).data()));
    }

    // Moves both strips away from their defaults, so that RESET has something to undo. With only
    // two channels, none is left over to be muted.
    device(0).setGain(0, 0.25f);
    device(0).toggleMute(1);
    QTest::mouseClick(pushButton(&panel, "RESET"), Qt::LeftButton);
    EXPECT_EQ(device(0).strips().get()[0].gain, 1.0f);
    EXPECT_FALSE(device(0).strips().get()[1].mute);
    QTest::mouseClick(pushButton(&panel, "+ SCENE"), Qt::LeftButton);
    EXPECT_EQ(collection.scenes().get().size(), 1u);
}

TEST_F(InputRoutingPanelTest, TextsBuiltInTheLegacyLookUseSystemFaces) {
    scoped.defaults().set(UIPrefKey::kUIMode, std::string(rawValue(UIMode::legacy)));
    // Built after the preference was set, because these labels choose their face when they are
    // made. The fixture's panel was built before and shows the difference.
    InputRoutingPanel legacy(collection, tuning);
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    const QString general = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    const struct {
        const char* text;
        QString family;
        double size;
    } cases[] = {
        {"mix inputs · record the sum", fixed, 9},
        {"+ DEVICE adds an input", general, 11},
        {"+ SCENE saves all inputs", general, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QLabel* label = childWithText<QLabel>(&legacy, c.text);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->font().family(), c.family);
        EXPECT_NEAR(VX::fontSize(label->font()), c.size, 0.01);
    }
    // The fixture's panel, built in the other look, keeps its kit texts.
    EXPECT_EQ(childWithText<QLabel>(&panel, "mix inputs · record the sum")->font().family(),
              VX::textFont(11, VXWeight::regular).family());
}

TEST_F(InputRoutingPanelTest, PairedChannelsShareOneRowUntilSplit) {
    auto four = rig.capture("four", 4);
    attach({four});
    // Channels count from 0 in the store and from 1 on screen, so 2 and 3 become the row "3/4",
    // and four channels give three rows.
    device(0).combine(2, 3);
    settle();
    auto shown = rows(0);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].number(), "3/4");
    EXPECT_EQ(shown[2].numberLabel()->width(), 30);
    EXPECT_EQ(shown[2].name().toStdString(),
              device(0).channelNames().get()[2] + " + " + device(0).channelNames().get()[3]);
    EXPECT_EQ(shown[2].pairButton()->text(), "PAIR");
    EXPECT_EQ(titles(shown[2].pairMenu()), QStringList({"Split into mono channels"}));
    EXPECT_EQ(shown[2].panLabel(), "BAL");
    // Channels 3 and 4 are taken by their pair, so channel 2 is the only partner on offer.
    EXPECT_EQ(titles(shown[0].pairMenu()), QStringList({"Pair L 1 + R 2"}));

    shown[2].pairMenu()->actions().at(0)->trigger();
    settle();
    // The split rebuilt the rows, so the Row values taken before must not be used any more.
    shown = rows(0);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[2].number(), "3");
    EXPECT_EQ(shown[3].pairButton()->text(), "MONO");
    EXPECT_EQ(shown[3].panLabel(), "PAN");
    // With no pair left, each of the other three channels is a possible partner again.
    EXPECT_EQ(titles(shown[0].pairMenu()),
              QStringList({"Pair L 1 + R 2", "Pair L 1 + R 3", "Pair L 1 + R 4"}));
}

TEST_F(InputRoutingPanelTest, SoloElsewhereMutesNamesAndMetersAndAltClickSolosAlone) {
    auto a = rig.capture("a", 2);
    auto b = rig.capture("b", 2);
    attach({a, b});
    kr_atomic_float_store(b->matrix().targets(), InputMatrix::kMeters, 0.5f);
    const auto meterColour = [&] {
        const RouteMeter* meter = named<RouteMeter>(rows(1)[0].widget, "meter");
        const QPoint at = meter->mapTo(&panel, QPoint(2, 2));
        return image.pixelColor(at);
    };
    const QColor heard = meterColour();
    QTest::mouseClick(rows(0)[0].toggle("solo"), Qt::LeftButton);
    settle();
    // A solo on the first device silences the second one too, and the name's colour has to say so.
    EXPECT_EQ(rows(1)[0].nameLabel()->palette().color(QPalette::WindowText), VX::muted);
    EXPECT_NE(meterColour(), heard);
    EXPECT_TRUE(rows(0)[0].toggle("solo")->isOn());

    // A plain click adds a solo to those already set; with Alt held, the others are cleared first,
    // on all devices.
    QTest::mouseClick(rows(1)[1].toggle("solo"), Qt::LeftButton, Qt::AltModifier);
    settle();
    EXPECT_FALSE(device(0).anySolo()) << "solos this channel alone, across devices";
    EXPECT_TRUE(device(1).strips().get()[1].solo);
    EXPECT_FALSE(device(1).strips().get()[0].solo);
    // The roles have changed: the first device is now the silenced one.
    EXPECT_EQ(rows(0)[0].nameLabel()->palette().color(QPalette::WindowText), VX::muted);
    EXPECT_EQ(rows(1)[1].nameLabel()->palette().color(QPalette::WindowText), VX::text);
    QTest::mouseClick(rows(1)[1].toggle("mute"), Qt::LeftButton);
    EXPECT_TRUE(device(1).strips().get()[1].mute);
}

// The level is 1 + dB / 60, held at 0 from below. A peak of 0.01 is -40 dB, which gives 20 / 60 =
// 1/3; 0.001 is -60 dB and gives 0; 0.0005 would be negative and is clamped to 0.
TEST_F(InputRoutingPanelTest, MeterBarsSpanSixtyDecibels) {
    struct Case {
        float peak;
        double level;
        const char* value;
    };
    for (const Case c :
         {Case{0.0005f, 0.0, "Silent"}, Case{0.001f, 0.0, "Silent"}, Case{0.01f, 1.0 / 3, "-40 dB"},
          Case{0.1f, 2.0 / 3, "-20 dB"}, Case{0.99f, 0.999, "-0 dB"}, Case{1.0f, 1.0, "0 dB"}}) {
        RouteMeter meter;
        meter.setPeak(c.peak, true);
        EXPECT_NEAR(RouteMeter::level(c.peak), c.level, 0.001) << c.peak;
        EXPECT_EQ(meter.accessibleDescription(), c.value) << c.peak;
        const QImage bar = renderToImage(meter, {120, 5});
        // Where the bar should end: a level of 2/3 puts it at about pixel 80 of 120. The samples
        // lie two pixels to either side, clear of the edge itself.
        const int end = static_cast<int>(120 * c.level);
        // Peaks above 0.98 change the colour, so 0.99 and 1.0 are expected in the recording
        // colour.
        const QColor colour = c.peak > 0.98f ? VX::rec : VX::accentHi;
        // Keeps the sample inside the image: at level 0 it would be at x = -2, and the check below
        // would reach x = 122 at level 1.
        if (end > 2) {
            EXPECT_TRUE(test::near(bar.pixelColor(end - 2, 2), colour)) << c.peak;
        }
        if (end < 118) {
            EXPECT_TRUE(test::near(bar.pixelColor(end + 2, 2), test::asPainted(VX::well)))
                << c.peak;
        }
    }
    EXPECT_EQ(RouteMeter(nullptr).accessibleName(), "Input level");
}

TEST_F(InputRoutingPanelTest, SceneChipsRecallRenameMarkAndDelete) {
    auto two = rig.capture("two", 2);
    attach({two});
    collection.addScene();
    collection.addScene();
    settle();
    // Looks the chips up on each use, since renaming swaps a chip for a text field and deleting
    // removes one.
    auto chips = [&] { return panel.scenesRow()->chips(); };
    ASSERT_EQ(chips().size(), 2u);

    QTest::mouseClick(chips()[0], Qt::LeftButton);
    ASSERT_TRUE(test::eventually([&] {
        // The recall waits on a timer, which fires only while events are processed.
        QCoreApplication::processEvents();
        return collection.activeSceneID().get() == collection.scenes().get()[0].id;
    })) << "a single click recalls once the double-click interval passed";

    QTest::mouseDClick(chips()[1], Qt::LeftButton);
    settle();
    // During a rename the text field takes the chip's place in the list, so the same index now
    // yields a QLineEdit.
    auto* field = qobject_cast<QLineEdit*>(chips()[1]);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "SCENE 2");
    // The field opens with the old name in it; selecting all makes the typed text replace it.
    field->selectAll();
    QTest::keyClicks(field, "verse");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    // Typed in lower case and stored in capitals.
    EXPECT_EQ(collection.scenes().get()[1].name, "VERSE");
    EXPECT_FALSE(panel.scenesRow()->renamingID());

    panel.scenesRow()->startRename(collection.scenes().get()[0]);
    settle();
    QTest::keyClicks(qobject_cast<QLineEdit*>(chips()[0]), "X");
    // Escape drops the typed "X"; only Return stores a new name.
    QTest::keyClick(chips()[0], Qt::Key_Escape);
    settle();
    EXPECT_EQ(collection.scenes().get()[0].name, "SCENE 1");

    // The active chip (scene 1, recalled above) marks a live mix that left it.
    device(0).setGain(0, 0.5f);
    settle();
    EXPECT_EQ(chips()[0]->accessibleName(), "SCENE 1 •");
    EXPECT_EQ(chips()[1]->accessibleName(), "VERSE");
    EXPECT_EQ(chips()[0]->toolTip(),
              "Click to recall · double-click to rename · right-click for more");
    // Deletes the inactive scene, so scene 1 stays active for the save that follows.
    item(chips()[1], "Delete")->trigger();
    settle();
    ASSERT_EQ(collection.scenes().get().size(), 1u);
    EXPECT_EQ(chips().size(), 1u);
    item(chips()[0], "Save Current Mix Here")->trigger();
    // Saving into the active scene makes it equal to the live mix again, so the mark's condition
    // no longer holds.
    EXPECT_FALSE(collection.activeSceneModified());
}

TEST_F(InputRoutingPanelTest, TheCollapseButtonTurnsThePanelOff) {
    // Set to true first, so that the false read at the end can only come from the click.
    scoped.defaults().set("showInputRouting", true);
    // The button has no text and is found by that; the tooltip check confirms that the right one
    // was picked.
    auto* collapse = childWithText<QAbstractButton>(&panel, "");
    ASSERT_TRUE(collapse);
    EXPECT_EQ(collapse->toolTip(), "Collapse inputs");
    QTest::mouseClick(collapse, Qt::LeftButton);
    EXPECT_EQ(scoped.defaults().get<bool>("showInputRouting"), false);
}

TEST_F(InputRoutingPanelTest, ManyChannelsBuildOnlyTheRowsInViewAndAttachesAreSurvived) {
    auto wide = rig.capture("wide", 64);
    attach({wide});
    const size_t built = rows(0).size();
    EXPECT_GT(built, 0u);
    // Far fewer than 64: only rows near the visible part are built, so a wide device stays cheap
    // to show.
    EXPECT_LT(built, 16u);
    // Direct children only, so that a scroll area nested deeper in the panel cannot be taken by
    // mistake.
    auto* scroll = panel.findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(scroll);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // Scrolling alone is not relied on to build rows; the live refresh does it. Rows already built
    // stay, while those jumped over remain unbuilt, so the count grows but stays below 64.
    panel.refreshLive();
    EXPECT_GT(rows(0).size(), built);
    EXPECT_LT(rows(0).size(), 64u);

    // A menu left open and a toggle pressed while the engine attaches anew.
    Row old = rows(0)[0];
    old.pairButton()->click();
    // Action and toggle are fetched before the attach, so that both still belong to the 64-channel
    // rows when they are used.
    QAction* pairing = old.pairMenu()->actions().at(0);
    RouteToggle* mute = old.toggle("mute");
    auto narrow = rig.capture("wide", 2);
    // Calls the collection directly, because the fixture's attach() would settle and delete the
    // very widgets still needed here. The uid stays the same, and only the channel count drops to
    // 2.
    collection.attach({narrow}, {narrow->device()}, {"wide"}, {});
    pairing->trigger();
    mute->click();
    // Neither late action may change the newly attached device.
    EXPECT_TRUE(device(0).pairs().get().empty());
    EXPECT_FALSE(device(0).strips().get()[0].mute);
    settle();
    EXPECT_EQ(rows(0).size(), 2u);
}

} // namespace
} // namespace kr
