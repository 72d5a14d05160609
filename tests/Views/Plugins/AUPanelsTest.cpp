/*
 * Exercises the plug-in slot cards and the effect chain list over real plug-in containers and the
 * LV2 test bundles. A menu choice or a button click goes through Actions to the host and the
 * containers, and its result comes back to the widgets through the synced state once the rig's
 * manual queue advances. Tests therefore settle on a condition before they read what a click has
 * changed. Requests to open an editor end in a list held by the fixture, and the painting test
 * sets slot values directly, without loading anything.
 */
#include "Kit/RenderToImage.h"
#include "Views/PluginPanelRig.h"
#include "Views/Plugins/AUChainNodeRow.h"
#include "Views/Plugins/AUChainSection.h"
#include "Views/Plugins/AUHostView.h"
#include "Views/Plugins/AUSlotCard.h"
#include "Views/Plugins/PaintedMenuButton.h"
#include "Views/Plugins/PluginTextButton.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"

#include <QLabel>
#include <QMenu>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::choose;
using test::entries;

// One request to open a window: the window's id and the slot key passed as its value.
struct Opened {
    std::string id, value;
    bool operator==(const Opened&) const = default;
};

class AUPanelsTest : public ::testing::Test {
protected:
    // Records requests in place of opening windows. The callback captures the fixture, so the
    // views that hold it are locals of the tests.
    OpenWindow opener() {
        return [this](const std::string& id, const std::string& value) {
            opened.push_back({id, value});
        };
    }

    // The menu title of an installed effect, as the pickers show it.
    std::string effectEntry(const char* uri) {
        // Looks the effect up by URI, since its name and maker come from the installed bundle. If
        // it is missing, the failure is recorded and the test goes on with an empty title.
        for (const auto& c : rig.host.discover(kPluginTypeEffect, "Effect"))
            if (c.componentDescription.uri == uri) return c.name + " — " + c.manufacturerName;
        ADD_FAILURE() << "not installed: " << uri;
        return {};
    }

    // Reads the synced copy and not the container, so a change shows up here only after the queue
    // has advanced.
    const std::vector<AUSlotInfo>& inputSlots() { return rig.state.auInputEffectSlots.get(); }

    QApplication& app = test::viewsApp();
    test::LookScope look;
    test::PluginPanelRig rig;
    std::vector<Opened> opened;
};

TEST_F(AUPanelsTest, PickersOfferTheInstalledComponentsAndLoadThroughActions) {
    // Without a host there is nothing to discover, and each picker is left with "None" alone.
    AUHostView withoutHost(rig.state, &rig.actions, nullptr, opener());
    withoutHost.show();
    for (AUSlotCard* card : withoutHost.cards())
        EXPECT_EQ(entries(*card->picker().menu()), QStringList{"None"});

    AUHostView view(rig.state, &rig.actions, &rig.host, opener());
    view.show();
    const auto names = [](const std::vector<AUComponentInfo>& list) {
        QStringList titles{"None"};
        for (const auto& c : list)
            titles << QString::fromStdString(c.name + " — " + c.manufacturerName);
        return titles;
    };
    // Card 0 is an instrument slot, cards 2 and 3 are the first two input effects, and card 5 is
    // the second output effect.
    const auto& cards = view.cards();
    EXPECT_EQ(entries(*cards[0]->picker().menu()),
              names(rig.host.discover(kPluginTypeInstrument, "Instrument")));
    EXPECT_EQ(entries(*cards[5]->picker().menu()),
              names(rig.host.discover(kPluginTypeEffect, "Effect")));

    // IN FX 1 loads MDA Delay; "None" on the empty IN FX 2 changes nothing.
    AUSlotCard& inFx1 = *cards[2];
    EXPECT_EQ(inFx1.picker().text(), "—");
    ASSERT_TRUE(
        choose(*inFx1.picker().menu(), QString::fromStdString(effectEntry(test::kMdaDelayUri))));
    ASSERT_TRUE(choose(*cards[3]->picker().menu(), "None"));
    ASSERT_TRUE(rig.settle([&] { return inputSlots()[0].loaded; }));
    // Slot keys count from 0 while the cards count from 1, so IN FX 1 is "inFx0".
    EXPECT_EQ(rig.host.loadedUnits().at("inFx0")->description().uri, test::kMdaDelayUri);
    EXPECT_EQ(inFx1.picker().text(), "MDA Delay");
    EXPECT_FALSE(inputSlots()[1].loaded);

    inFx1.bypassButton().click();
    ASSERT_TRUE(rig.settle([&] { return inputSlots()[0].bypass; }));
    EXPECT_EQ(inFx1.bypassButton().text(), "BYP");
    inFx1.editorButton().click();
    EXPECT_EQ(opened, (std::vector<Opened>{{"au-plugin", "inFx0"}}));
    ASSERT_TRUE(choose(*inFx1.picker().menu(), "None"));
    ASSERT_TRUE(rig.settle([&] { return !inputSlots()[0].loaded; }));
    EXPECT_EQ(inFx1.picker().text(), "—");
}

TEST_F(AUPanelsTest, WithoutActionsNoControlActs) {
    // Marks the slot as loaded in the state alone, with no unit behind it. The queue stands still
    // until the clicks are done, so no sync replaces the slot before then.
    rig.state.auOutputEffectSlots.mutate([](auto& slots) { slots[1] = {true, "", false, {}}; });
    AUHostView view(rig.state, nullptr, &rig.host, opener());
    view.show();
    AUSlotCard& outFx2 = *view.cards()[5];
    EXPECT_EQ(outFx2.picker().text(), "") << "an empty name is shown as it is";
    ASSERT_TRUE(
        choose(*outFx2.picker().menu(), QString::fromStdString(effectEntry(test::kMdaDelayUri))));
    outFx2.bypassButton().click();
    outFx2.editorButton().click();
    // Gives a load that was queued by mistake time to run, so that the empty results below mean
    // something.
    rig.queue.advance(std::chrono::seconds(1));
    EXPECT_TRUE(rig.host.loadedUnits().empty());
    EXPECT_TRUE(opened.empty());
}

TEST_F(AUPanelsTest, ChainRowsCloseTheGapWhenOneIsRemoved) {
    AUChainSection section(rig.state, &rig.actions, opener());
    // The section has no host of its own; the effects in its menu are handed to it here.
    section.setAvailable(rig.host.discover(kPluginTypeEffect, "Effect"));
    EXPECT_TRUE(section.rows().empty());
    EXPECT_EQ(section.countLabel().text(), "");
    // Asks for the button's own hidden flag. The section is never shown, so isVisible would be
    // false in either case.
    EXPECT_FALSE(section.addEffectMenu().isHidden());

    const char* uris[] = {test::kMdaDelayUri, test::kMonoPluginUri, test::kRunLengthPluginUri};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(
            choose(*section.addEffectMenu().menu(), QString::fromStdString(effectEntry(uris[i]))));
        // Waiting for each row before the next choice gives the units a known order: delay, mono,
        // run length.
        ASSERT_TRUE(rig.settle([&] { return section.rows().size() == i + 1; }));
    }
    EXPECT_EQ(section.countLabel().text(), "3/8");
    section.rows()[2]->bypassButton().click();
    ASSERT_TRUE(rig.settle([&] { return inputSlots()[2].bypass; }));
    EXPECT_EQ(section.rows()[2]->bypassButton().text(), "BYP");

    // Removing the middle unit moves the third from index 2 to index 1. Its bypass, set above,
    // tells whether the unit itself moved along with its name.
    section.rows()[1]->removeButton().click();
    ASSERT_TRUE(rig.settle([&] { return section.rows().size() == 2; }));
    EXPECT_EQ(section.rows()[1]->nameLabel().text(), "Korvalin Test Run Length");
    EXPECT_TRUE(section.rows()[1]->info().bypass) << "the moved unit keeps its bypass";
    // The host's keys move with the chain: the unit loaded as "inFx2" is now found under "inFx1",
    // and the editor button must pass that new key.
    EXPECT_EQ(rig.host.loadedUnits().count("inFx1"), 1u);
    EXPECT_EQ(rig.host.loadedUnits().count("inFx2"), 0u);
    section.rows()[1]->editorButton().click();
    EXPECT_EQ(opened, (std::vector<Opened>{{"au-plugin", "inFx1"}}));

    // The output side keeps its own list.
    section.setSide({RuntimeFXPlacement::trackOutput, Qt::red, "outFx"});
    // The list now comes from the output slots, which this test never filled.
    EXPECT_TRUE(section.rows().empty());
}

TEST_F(AUPanelsTest, AFullChainHidesAddEffectUntilOneIsRemoved) {
    AUChainSection section(rig.state, &rig.actions, opener());
    section.setAvailable(rig.host.discover(kPluginTypeEffect, "Effect"));
    const QString mono = QString::fromStdString(effectEntry(test::kMonoPluginUri));
    // The chain holds up to eight units and accepts the same effect repeatedly, so one test
    // plug-in fills it.
    for (size_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(choose(*section.addEffectMenu().menu(), mono));
        ASSERT_TRUE(rig.settle([&] { return section.rows().size() == i + 1; }));
    }
    EXPECT_EQ(section.countLabel().text(), "8/8");
    EXPECT_TRUE(section.addEffectMenu().isHidden());
    section.rows()[0]->removeButton().click();
    ASSERT_TRUE(rig.settle([&] { return section.rows().size() == 7; }));
    EXPECT_EQ(section.countLabel().text(), "7/8");
    EXPECT_FALSE(section.addEffectMenu().isHidden());
}

TEST(AUChainNodeRowTest, DisplayNameIsTheLastPartAfterAColon) {
    // The parts are trimmed and empty ones are skipped: "a::b:" ends in an empty part and gives
    // "b". A name with no usable part, such as ":::", is shown whole.
    const std::pair<const char*, const char*> cases[] = {
        {"Acme: Verb ", "Verb"}, {"A:\tB\t", "B"}, {":::", ":::"}, {"", ""},
        {"Plain", "Plain"},      {"a::b:", "b"},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(AUChainNodeRow::displayName(name), shown) << '"' << name << '"';
}

TEST_F(AUPanelsTest, CardsAndRowsPaintTheirStateInBothLooks) {
    const QColor accent = QColor::fromHsvF(0.3f, 0.5f, 0.6f);
    // Slot 0 is loaded and bypassed while slot 1 stays empty, which gives one card of each kind to
    // compare.
    rig.state.auInputEffectSlots.mutate([](auto& slots) {
        slots[0] = {true, "Acme: Verb", true, {}};
    });
    AUHostView view(rig.state, &rig.actions, nullptr, opener());
    AUSlotCard& loaded = *view.cards()[2];
    AUSlotCard& empty = *view.cards()[3];
    EXPECT_EQ(loaded.size(), QSize(160, 80));
    for (UIMode mode : kAllUIModes) {
        SCOPED_TRACE(rawValue(mode));
        // The same two cards are drawn again under each look, so a change of look has to reach
        // widgets that already exist.
        look.setLook(mode);
        const bool legacy = mode == UIMode::legacy;
        const QImage on = renderToImage(loaded, {160, 80});
        const QImage off = renderToImage(empty, {160, 80});
        // The point (80, 3) lies just inside the top edge and shows the plain fill: white at 0.08
        // for a loaded card and 0.05 for an empty one. Row 0 is where an outline would be.
        EXPECT_TRUE(
            test::near(on.pixelColor(80, 3), test::asPainted(QColor::fromRgbF(1, 1, 1, 0.08f))));
        EXPECT_TRUE(
            test::near(off.pixelColor(80, 3), test::asPainted(QColor::fromRgbF(1, 1, 1, 0.05f))));
        QColor outline = accent;
        outline.setAlphaF(0.3f);
        const QColor edgeOn = on.pixelColor(80, 0), edgeOff = off.pixelColor(80, 0);
        if (legacy) {
            // A white outline would leave red and green equal, so more green than red means a
            // tinted one.
            EXPECT_GT(edgeOn.green(), edgeOn.red()) << "accent outline";
            EXPECT_GT(edgeOff.alpha(), off.pixelColor(80, 3).alpha()) << "white outline";
        } else {
            EXPECT_TRUE(test::near(edgeOn, on.pixelColor(80, 3))) << "no outline";
            // A rounded corner would leave this pixel unlike the fill.
            EXPECT_TRUE(test::near(on.pixelColor(0, 0), on.pixelColor(80, 3))) << "square corner";
        }
    }

    // The row is built from plain values with no callbacks, which is enough to check its look.
    // Bypass dims the name to 0.45 and sets the button to BYP.
    AUChainNodeRow row(1, {true, "Acme: Verb", true, {}}, accent, {});
    row.resize(300, 28);
    EXPECT_EQ(row.nameLabel().text(), "Verb");
    const QColor dimmed = row.nameLabel().palette().color(QPalette::WindowText);
    EXPECT_NEAR(dimmed.alphaF(), 0.45, 0.01);
    EXPECT_EQ(row.bypassButton().text(), "BYP");
}

} // namespace
} // namespace kr
