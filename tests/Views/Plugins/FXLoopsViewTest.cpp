/*
 * Drives the FX slot view over a rig's chain state and checks both directions: clicks and menu
 * picks must reach the chain, and the chain must come back as card names, summary and detail
 * panel. A test that changes something through the actions waits in synced() until rig.state shows
 * it, and reads the widgets only then. Tests without actions write the input chain themselves,
 * which lets them use stages and values outside the usual range. Painting is checked by rendering
 * widgets to images and comparing pixels within a tolerance.
 */
#include "Views/Plugins/FXLoopsView.h"

#include "Kit/RenderToImage.h"
#include "State/ViewTuningState.h"
#include "Theme/VX.h"
#include "Views/Controls/PixelHFader.h"
#include "Views/PluginPanelRig.h"
#include "Views/Plugins/FXSideButton.h"
#include "Views/Plugins/FXSlotCard.h"
#include "Views/Plugins/FXSlotDetailPanel.h"
#include "Views/Plugins/FXSlotDetailPlaceholder.h"
#include "Views/Plugins/FXStageControl.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"

#include <QLabel>
#include <QMenu>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::choose;

// A point of a card that no child covers: its top padding.
constexpr QPoint kCardPadding{55, 2};

// Each test builds its view as a local, so the view is gone before the rig and the tuning it was
// given are destroyed.
class FXLoopsViewTest : public ::testing::Test {
protected:
    // Reads the chain anew on each call, so a condition passed to synced() sees the value of that
    // moment.
    const RuntimeFXChainState& input() { return rig.state.inputFX.get(); }

    // One sync tick or more, until the condition holds.
    bool synced(const std::function<bool()>& done) { return rig.settle(done); }

    // The index counts from 0: card 1 belongs to slot1 of the chain and is "SLOT 2" in the view's
    // texts.
    void clickCard(FXLoopsView& view, int index) {
        test::click(*view.cards()[index], kCardPadding);
    }

    // Stands first because widgets need the application object before they can be built.
    QApplication& app = test::viewsApp();
    test::LookScope look;
    test::PluginPanelRig rig;
    ViewTuningState tuning;
};

TEST(FXLoopsNextEffectTest, WalksThePaletteFromOffBackToOff) {
    EXPECT_EQ(FXLoopsView::nextEffect(FXSlotEffect::off), FXSlotEffect::delay);
    // Stops one short of the end, since the last entry has no successor in the palette; its step
    // back to off is checked below.
    for (size_t i = 0; i + 1 < kFXSlotEffectPalette.size(); ++i)
        EXPECT_EQ(FXLoopsView::nextEffect(kFXSlotEffectPalette[i]), kFXSlotEffectPalette[i + 1]);
    EXPECT_EQ(FXLoopsView::nextEffect(FXSlotEffect::ghost), FXSlotEffect::off);
    // A value outside the palette has no successor either and must fall back to off.
    EXPECT_EQ(FXLoopsView::nextEffect(static_cast<FXSlotEffect>(99)), FXSlotEffect::off);
}

// One click per palette entry and a last one to off, so thirteen entries make fourteen clicks.
TEST_F(FXLoopsViewTest, FourteenClicksWalkThePaletteAndEndEmpty) {
    FXLoopsView view(rig.state, tuning, &rig.actions, nullptr, nullptr);
    EXPECT_EQ(view.summaryLabel().text(), "none");
    // One click on an empty slot both selects it and loads the first effect.
    clickCard(view, 1);
    ASSERT_TRUE(synced([&] { return input().slot1.effect == FXSlotEffect::delay; }));
    EXPECT_EQ(input().slot1.stage, 0);
    // Each stage has its own optional parameter set; all three must be filled, although only stage
    // 0 is in use.
    EXPECT_TRUE(input().slot1.params0 && input().slot1.params1 && input().slot1.params2)
        << "presets for every stage";
    EXPECT_EQ(view.selectedSlot(), 1);
    EXPECT_TRUE(view.cards()[1]->isSelected());
    EXPECT_EQ(view.cards()[1]->nameLabel().text(), "Delay");
    EXPECT_EQ(view.summaryLabel().text(), "Delay I");
    ASSERT_NE(view.detailPanel(), nullptr);
    EXPECT_EQ(view.detailPanel()->header().text(), "Delay I");

    // Starts at 1 because the first click has already loaded an effect. Each step is waited for,
    // as the next effect follows from the current one.
    for (size_t i = 1; i < kFXSlotEffectPalette.size(); ++i) {
        clickCard(view, 1);
        ASSERT_TRUE(synced([&] { return input().slot1.effect == kFXSlotEffectPalette[i]; }));
    }
    clickCard(view, 1);
    ASSERT_TRUE(synced([&] { return input().slot1.effect == FXSlotEffect::off; }));
    EXPECT_EQ(view.selectedSlot(), 1) << "an emptied slot stays selected";
    // An empty slot has no detail panel, so the pointer has to be fetched again after each change
    // and checked before use.
    EXPECT_EQ(view.detailPanel(), nullptr);
    EXPECT_EQ(view.placeholder().hintLabel().text(),
              "SLOT 2 is empty — click a slot to cycle an effect in");
    EXPECT_EQ(view.cards()[1]->nameLabel().text(), "—");
}

TEST_F(FXLoopsViewTest, MenuSidesAndStagesKeepTheSelectionAsTheyShould) {
    FXLoopsView view(rig.state, tuning, &rig.actions, nullptr, nullptr);
    // This hint belongs to no selection at all; a selected empty slot gets the other text, with
    // its number.
    EXPECT_EQ(view.placeholder().hintLabel().text(),
              "Click a slot to load an effect · right-click for menu");
    // Held by reference through all the changes below, so the test relies on the view updating its
    // cards in place.
    FXSlotCard& card = *view.cards()[0];
    ASSERT_TRUE(choose(*card.makeMenu(), "Hall"));
    ASSERT_TRUE(synced([&] { return input().slot0.effect == FXSlotEffect::hall; }));
    EXPECT_EQ(view.selectedSlot(), 0);

    // The bars step the stage; past III the slot empties and shows the spacer.
    for (int64_t stage : {1, 2}) {
        card.stageControl().click();
        ASSERT_TRUE(synced([&] { return input().slot0.stage == stage; }));
        EXPECT_EQ(card.stageLabel().text(), FXSlotCard::stageName(stage));
        EXPECT_EQ(view.detailPanel()->header().text(), "Hall " + FXSlotCard::stageName(stage));
    }
    card.stageControl().click();
    ASSERT_TRUE(synced([&] { return input().slot0.effect == FXSlotEffect::off; }));
    // Asks isHidden() because the view is never shown here: isVisible() would be false for every
    // child and prove nothing.
    EXPECT_TRUE(card.stageControl().isHidden());
    EXPECT_EQ(view.selectedSlot(), 0);

    ASSERT_TRUE(choose(*view.cards()[2]->makeMenu(), "Ghost"));
    ASSERT_TRUE(synced([&] { return input().slot2.effect == FXSlotEffect::ghost; }));
    ASSERT_TRUE(choose(*view.cards()[2]->makeMenu(), "Off"));
    ASSERT_TRUE(synced([&] { return input().slot2.effect == FXSlotEffect::off; }));
    EXPECT_EQ(view.selectedSlot(), 2) << "Off keeps the selection";

    // "Master" shows the output chain, with nothing selected; an effect set
    // there goes to the output.
    view.sideButton(RuntimeFXPlacement::trackOutput).click();
    EXPECT_FALSE(view.selectedSlot());
    EXPECT_TRUE(view.sideButton(RuntimeFXPlacement::trackOutput).isShown());
    clickCard(view, 0);
    ASSERT_TRUE(
        synced([&] { return rig.state.outputFX.get().slot0.effect == FXSlotEffect::delay; }));
    // Input slot 0 was emptied above, so a delay here would mean that the click had gone to the
    // wrong chain.
    EXPECT_EQ(input().slot0.effect, FXSlotEffect::off);
    EXPECT_EQ(view.cards()[0]->nameLabel().text(), "Delay");
    view.sideButton(RuntimeFXPlacement::inputRouting).click();
    EXPECT_FALSE(view.selectedSlot());
    // The output still holds its delay; the card must follow the side shown, not the last change.
    EXPECT_EQ(view.cards()[0]->nameLabel().text(), "—");
}

TEST_F(FXLoopsViewTest, WithoutActionsOnlyTheSelectionChanges) {
    RuntimeFXChainState chain;
    // 1.3 and -0.2 lie outside 0 to 1 on purpose: the labels must print them as they are, while
    // the faders clamp them.
    chain.slot0 = {FXSlotEffect::delay, 0, FXSlotParams{1.3f, -0.2f, 0.5f}};
    chain.slot2 = {FXSlotEffect::chorus, 5};
    // Set before the view exists, so the view has to take up a chain that is already there.
    rig.state.inputFX.set(chain);
    FXLoopsView view(rig.state, tuning, nullptr, nullptr, nullptr);
    EXPECT_EQ(view.cards()[2]->stageLabel().text(), "?") << "a stage out of range";

    // With actions this click would move the loaded slot on to its next effect; without them it
    // may only select.
    clickCard(view, 0);
    choose(*view.cards()[2]->makeMenu(), "Off");
    // The menu pick on card 2 must not move the selection from card 0 either.
    EXPECT_EQ(view.selectedSlot(), 0);
    EXPECT_EQ(rig.state.inputFX.get(), chain);
    ASSERT_NE(view.detailPanel(), nullptr);
    FXSlotDetailPanel& panel = *view.detailPanel();
    EXPECT_EQ(panel.percentLabel(0).text(), "130%");
    EXPECT_EQ(panel.percentLabel(1).text(), "-20%");
    EXPECT_EQ(panel.percentLabel(2).text(), "50%");

    // The faders show the values clamped: full and empty.
    view.resize(480, 460);
    // The image is dropped. Rendering the whole view first gets the faders laid out before their
    // sizes are read.
    renderToImage(view, view.size());
    // Samples halfway down the fader at a fraction of its width: at 0.8, a width of 200 gives x =
    // 160. The fraction must stay below 1, or the point falls outside the image.
    const auto fill = [&](int row, double at) {
        PixelHFader& fader = panel.fader(row);
        const QImage image = renderToImage(fader, fader.size());
        return image.pixelColor(static_cast<int>(image.width() * at), image.height() / 2);
    };
    EXPECT_FALSE(test::near(fill(0, 0.8), fill(1, 0.8), 20)) << "full against empty";
    EXPECT_TRUE(test::near(fill(1, 0.5), fill(1, 0.8), 20)) << "the empty one has no fill";

    // A stage without its own set shows the effect's preset.
    chain.slot1 = {FXSlotEffect::grit, 1};
    rig.state.inputFX.set(chain);
    clickCard(view, 1);
    // Row 0 shows param1 and row 2 the mix.
    const FXSlotParams preset = defaultParams(FXSlotEffect::grit, 1);
    EXPECT_EQ(view.detailPanel()->percentLabel(0).text(),
              FXSlotDetailPanel::percentage(preset.param1));
    EXPECT_EQ(view.detailPanel()->percentLabel(2).text(),
              FXSlotDetailPanel::percentage(preset.mix));
}

TEST_F(FXLoopsViewTest, ADoubleClickOnAFaderStoresHalf) {
    FXLoopsView view(rig.state, tuning, &rig.actions, nullptr, nullptr);
    view.resize(480, 460);
    ASSERT_TRUE(choose(*view.cards()[0]->makeMenu(), "Filter"));
    ASSERT_TRUE(synced([&] { return view.detailPanel() != nullptr; }));
    for (int row = 0; row < 3; ++row) {
        QWidget& bar = *view.detailPanel()->fader(row).bar();
        // A fixed size puts the point (10, 7) at 5% of the bar, so a fader that took the pointer's
        // position would store about 0.05 and not 0.5.
        bar.resize(200, 14);
        test::mouse(bar, QEvent::MouseButtonDblClick, QPointF(10, 7));
        test::mouse(bar, QEvent::MouseButtonRelease, QPointF(10, 7));
    }
    ASSERT_TRUE(synced([&] {
        const auto params = input().slot0.params0;
        // The set is optional and is tested before it is read. Comparing floats exactly works
        // because 0.5 has an exact binary form.
        return params && params->param1 == 0.5f && params->param2 == 0.5f && params->mix == 0.5f;
    }));
    EXPECT_EQ(view.detailPanel()->percentLabel(0).text(), "50%");
}

TEST_F(FXLoopsViewTest, CardsPaintTheHueTableInBothLooks) {
    FXLoopsView view(rig.state, tuning, nullptr, nullptr, nullptr);
    view.resize(480, 460);
    renderToImage(view, view.size());
    EXPECT_EQ(view.detailArea().height(), FXLoopsView::kDetailHeight);
    FXSlotCard& card = *view.cards()[0];
    // Near the left edge and halfway down the 110 by 90 card rendered below.
    const QPoint fillPoint{4, 45};
    for (UIMode mode : kAllUIModes) {
        SCOPED_TRACE(rawValue(mode));
        look.setLook(mode);
        const bool legacy = mode == UIMode::legacy;
        for (FXSlotEffect effect : kFXSlotEffectPalette) {
            SCOPED_TRACE(rawValue(effect));
            RuntimeFXChainState chain;
            chain.slot0 = {effect, 1};
            rig.state.inputFX.set(chain);
            const QImage image = renderToImage(card, {110, 90});
            const float hue = FXSlotCard::hue(effect);
            // The legacy fill is a dark tone of the effect's own hue; the other look uses one
            // accent fill for every effect.
            const QColor fill = legacy ? QColor::fromHsvF(hue, 0.3f, 0.09f)
                                       : test::asPainted(VX::withOpacity(VX::accent, 0.22));
            EXPECT_TRUE(test::near(image.pixelColor(fillPoint), fill, 3))
                << image.pixelColor(fillPoint).name().toStdString();
            // The name's most saturated opaque pixel carries the effect's hue
            // (the Korvalin fill is translucent).
            const QRect name = card.nameLabel().geometry();
            // Starts as an invalid colour with saturation 0, so grey pixels never replace it and
            // the first coloured opaque one does.
            QColor ink;
            for (int y = name.top(); y <= name.bottom(); ++y)
                for (int x = name.left(); x <= name.right(); ++x)
                    if (image.pixelColor(x, y).alpha() == 255 &&
                        image.pixelColor(x, y).hsvSaturationF() > ink.hsvSaturationF())
                        ink = image.pixelColor(x, y);
            // Hue is a circle: 0.99 and 0.01 differ by 0.98 directly but by only 0.02 across the
            // wrap, which passes.
            const double distance = std::abs(ink.hsvHueF() - hue);
            EXPECT_LT(std::min(distance, 1 - distance), 0.03) << ink.name().toStdString();
        }
        rig.state.inputFX.set({});
        const QImage empty = renderToImage(card, {110, 90});
        EXPECT_TRUE(test::near(empty.pixelColor(fillPoint),
                               legacy ? QColor::fromRgbF(0.08f, 0.08f, 0.08f) : VX::surface, 3));
    }
}

} // namespace
} // namespace kr
