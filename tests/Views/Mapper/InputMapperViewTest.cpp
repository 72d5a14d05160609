/*
 * Drives a complete InputMapperView over a real action registry, binding store and chord map, and
 * checks what filtering, chip removal and input capture do to them. In a capture test, listen
 * opens a sheet for one action on the shown tab, an event pushed into the shared InputMonitor is
 * caught by that sheet, and its save button changes the store. The store's change callback then
 * rebuilds the chord map, and the fixture counts those calls. No event loop runs between the
 * steps, so the tests flush Qt's posted events by hand before they look at a closed sheet or a new
 * layout.
 */
#include "Views/Mapper/InputMapperView.h"

#include "Input/ActionRegistry.h"
#include "Input/ActionTable.h"
#include "Input/BindingStore.h"
#include "Input/InputChordMap.h"
#include "Input/InputMonitor.h"
#include "Kerfin/KerfinState.h"
#include "Kit/RenderToImage.h"
#include "MIDI/ApplyBindings.h"
#include "Views/Controls/LazyRowList.h"
#include "Views/Mapper/ActionRow.h"
#include "Views/Mapper/CaptureSheet.h"
#include "Views/Mapper/CaptureView.h"
#include "Views/Mapper/Chip.h"
#include "Views/Mapper/KeyBindings.h"
#include "Views/Mapper/MIDICaptureView.h"
#include "Views/Mapper/MapperField.h"
#include "Views/Mapper/SaveButton.h"
#include "Views/Mapper/SidebarRow.h"
#include "Views/Mapper/TabButton.h"
#include "Views/ViewsApp.h"
#include "support/LooperRig.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include <QLabel>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kr {
namespace {

using testing::Each;
using testing::ElementsAre;

std::vector<std::string> ids(const std::vector<RegisteredAction>& actions) {
    std::vector<std::string> out;
    for (const RegisteredAction& action : actions)
        out.push_back(action.id);
    return out;
}

class InputMapperViewTest : public testing::Test {
protected:
    // The order counts: actions are registered before the bindings are loaded, and
    // loadAndApplyBindings has to install its own onChange before the wrapper copies it. The copy
    // is called without a check, so an empty one would throw std::bad_function_call. Dropping the
    // call to it would leave chordMap on the old bindings while the store moved on.
    InputMapperViewTest() {
        populateActionRegistry(*registry, looper.actions, kerfin, [](const std::string&) {});
        loadAndApplyBindings(store, chordMap, registry, nullptr);
        std::function<void()> rebuild = store->onChange;
        store->onChange = [this, rebuild] {
            ++writes;
            rebuild();
        };
        view.resize(900, 600);
    }

    // Returns copies in store order, so a result stays valid when the store changes later.
    std::vector<InputBinding> sourceBindings(BindingSource source) const {
        std::vector<InputBinding> out;
        for (const InputBinding& binding : store->bindings.get())
            if (binding.source == source) out.push_back(binding);
        return out;
    }

    void search(const QString& text) { view.searchField().setText(text); }

    // Opens the sheet for the action on the shown tab and lets it catch the input.
    CaptureView& capture(const std::string& actionId, const std::function<void()>& input) {
        view.listen(actionId);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void and
        // this one returns a reference.
        EXPECT_NE(view.sheet(), nullptr);
        input();
        return view.sheet()->captureView();
    }

    // Clicks save, then delivers the pending deleteLater events so that the closed sheet is really
    // gone when the caller goes on. Don't use the reference passed in after this call. A failed
    // ASSERT leaves this helper but not the test that called it.
    void save(CaptureView& capture) {
        ASSERT_TRUE(capture.saveButton().isVisibleTo(&capture));
        capture.saveButton().click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Pushes a key press with no release after it; the press alone is enough for a sheet to catch
    // the chord.
    void pushKeys(std::vector<std::string> chord) {
        monitor.pushKeyboard({.chord = std::move(chord), .pressed = true, .timestamp = {}});
    }

    // Members are built from top to bottom and destroyed in reverse. The application must exist
    // before any widget, the folder before the store that is given its path, and the registry,
    // store and monitor before the view that is built on them.
    QApplication& app = test::viewsApp();
    test::LookScope scope;
    test::LooperRig looper;
    KerfinState kerfin;
    test::TempDir folder;
    std::shared_ptr<ActionRegistry> registry = std::make_shared<ActionRegistry>();
    std::shared_ptr<BindingStore> store = std::make_shared<BindingStore>(folder.path());
    std::shared_ptr<InputChordMap> chordMap = std::make_shared<InputChordMap>();
    InputMonitor monitor;
    InputMapperView view{*registry, *store, monitor};
    // Counts runs of the store's change callback. Tests that add bindings themselves set it back
    // to 0 first, since those additions count too.
    int writes = 0;
};

TEST_F(InputMapperViewTest, FiltersByCategoryAndSearchText) {
    view.show();
    const size_t everything = registry->allActions().size();
    EXPECT_EQ(view.filteredActions().size(), everything);
    // Only the rows in view are made.
    const size_t made = view.actionList().madeRows().size();
    // Loose bounds on purpose: the exact number depends on row height and the 600-pixel window, so
    // a changed row style need not break the test.
    EXPECT_GT(made, 0u);
    EXPECT_LT(made, everything / 4);

    search("PLAY");
    EXPECT_THAT(ids(view.filteredActions()), testing::Contains("play_stop"));
    for (const RegisteredAction& action : view.filteredActions()) {
        // The newline keeps a match from running across the join. Without it a name ending in "pl"
        // followed by an id starting with "ay" would count as containing "play".
        const QString text = QString::fromStdString(action.name + "\n" + action.id).toLower();
        EXPECT_TRUE(text.contains("play")) << action.id;
    }

    // A single space is a real query and is not trimmed to nothing, so the list gets shorter. One
    // character can't straddle the join of name and id, so no separator is needed below.
    search(" ");
    const auto blanks = view.filteredActions();
    EXPECT_LT(blanks.size(), everything);
    for (const RegisteredAction& action : blanks)
        EXPECT_TRUE((action.name + action.id).contains(' ')) << action.id;

    // Text and category apply together: an action has to pass both to stay in the list.
    search("rev");
    view.selectCategory(ActionCategory::transport);
    EXPECT_THAT(ids(view.filteredActions()), ElementsAre("reverse_toggle"));
    EXPECT_EQ(view.actionList().madeRows().size(), 1u);

    // The count follows the tab only.
    const QString keyboardCount =
        QString::number(sourceBindings(BindingSource::keyboard).size()) + " bindings";
    EXPECT_EQ(view.bindingCount(), keyboardCount);
    EXPECT_EQ(view.findChild<QLabel*>("count")->text(), keyboardCount);
    // Changing the tab changes the count but leaves the search text and the category as they were.
    view.selectSource(BindingSource::osc);
    EXPECT_EQ(view.bindingCount(), "0 bindings");
    EXPECT_EQ(view.searchText(), "rev");
    EXPECT_EQ(view.selectedCategory(), ActionCategory::transport);
}

// Three actions in two categories give three rows: "All" with 3, Transport with 2 (play_stop and
// stop) and Recording with 1. Categories without an action get no row, and "All" starts selected.
TEST_F(InputMapperViewTest, SidebarListsOnlyCategoriesWithActions) {
    ActionRegistry small;
    small.registerAction(
        {.id = "play_stop", .name = "Play", .category = ActionCategory::transport});
    small.registerAction({.id = "record", .name = "Rec", .category = ActionCategory::recording});
    small.registerAction({.id = "stop", .name = "Stop", .category = ActionCategory::transport});
    InputMapperView sparse(small, *store, monitor);
    std::vector<std::pair<QString, int64_t>> rows;
    for (SidebarRow* row : sparse.sidebarRows())
        rows.emplace_back(row->title(), row->count());
    EXPECT_THAT(rows, ElementsAre(std::pair<QString, int64_t>{"All", 3},
                                  std::pair<QString, int64_t>{"Transport", 2},
                                  std::pair<QString, int64_t>{"Recording", 1}));
    EXPECT_TRUE(sparse.sidebarRows()[0]->isSelected());
}

TEST_F(InputMapperViewTest, RemovingAChipRewritesTheFileAndTheMatcher) {
    view.show();
    // Proves that the chord works before the chip is removed. The key is released again so that
    // the second keyDown is the same input, tried against changed bindings.
    ASSERT_TRUE(chordMap->keyDown("space", "main"));
    chordMap->keyUp("space");
    search("play_stop");
    // With the list narrowed to one row, the first entry of the map must be the play_stop row.
    ASSERT_EQ(view.actionList().madeRows().size(), 1u);
    QWidget* row = view.actionList().madeRows().begin()->second;
    Chip* space = nullptr;
    for (Chip* chip : test::widgetsOf<Chip>(*row))
        if (chip->text() == "space") space = chip;
    ASSERT_NE(space, nullptr);
    test::mouse(*space, QEvent::MouseButtonPress, space->crossRect().center());
    test::mouse(*space, QEvent::MouseButtonRelease, space->crossRect().center());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(chordMap->keyDown("space", "main"));
    const std::string file = test::readFile(store->fileURL());
    // The quotes are part of the search, so a longer key name that merely contains the word would
    // not match.
    EXPECT_FALSE(file.contains("\"space\""));
}

// Two other actions hold cmd+k in "global" when play_stop asks for it. The button reads "Remap"
// because the chord is taken, and three writes are expected: one for each action that loses the
// chord and one for the new binding, which lands at the back of the list.
TEST_F(InputMapperViewTest, SaveTakesTheChordFromOtherActionsFirst) {
    store->add(keys("rec_toggle", {"cmd", "k"}, "global"));
    store->add(keys("rewind", {"cmd", "k"}, "global"));
    view.show();
    writes = 0;
    CaptureView& sheet = capture("play_stop", [&] { pushKeys({"cmd", "k"}); });
    EXPECT_EQ(sheet.saveButton().text(), "Remap");
    save(sheet);

    EXPECT_EQ(writes, 3);
    EXPECT_EQ(view.sheet(), nullptr);
    EXPECT_EQ(view.captureActionId(), std::nullopt);
    const InputBinding& added = store->bindings.get().back();
    EXPECT_EQ(added.actionId, "play_stop");
    EXPECT_EQ(added.context, "global");
    EXPECT_EQ(added.chord, (std::vector<std::string>{"cmd", "k"}));
    EXPECT_EQ(added.pad, std::nullopt);
    for (const InputBinding& binding : store->bindings.get()) {
        if (binding.chord != std::vector<std::string>{"cmd", "k"}) continue;
        // A binding of cmd+k in "main" may stay with another action, since the new one is "global"
        // and takes the chord from that context alone.
        EXPECT_TRUE(binding.actionId == "play_stop" || binding.context == "main")
            << binding.actionId;
    }
}

TEST_F(InputMapperViewTest, AnIdenticalBindingIsNeverDoubled) {
    store->add(keys("play_stop", {"cmd", "j"}, "global"));
    store->add(keys("play_stop", {"cmd", "l"}, "main"));
    view.show();
    writes = 0;
    const size_t before = store->bindings.get().size();
    // Action, chord and context all match a stored binding, so save closes the sheet without
    // touching the store.
    save(capture("play_stop", [&] { pushKeys({"cmd", "j"}); }));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(store->bindings.get().size(), before);
    EXPECT_EQ(view.sheet(), nullptr);

    // The same chord in "main" is another binding: a "global" one goes beside it.
    save(capture("play_stop", [&] { pushKeys({"cmd", "l"}); }));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(store->bindings.get().back().context, "global");
    EXPECT_EQ(store->bindings.get().size(), before + 1);
}

TEST_F(InputMapperViewTest, MIDIAnyChannelStoresChannel255Once) {
    view.show();
    view.selectSource(BindingSource::midi);
    EXPECT_EQ(monitor.monitoredSource.get(), BindingSource::midi);
    auto pushCC = [&] {
        monitor.pushMIDI(
            {.source = "", .kind = "cc", .channel = 2, .number = 7, .value = 1, .timestamp = {}});
    };
    for (int round = 0; round < 2; ++round) {
        // The cast to a reference throws std::bad_cast if the sheet holds another kind of capture
        // view, so a wrong tab can't pass unnoticed.
        auto& midi = dynamic_cast<MIDICaptureView&>(capture("play_stop", pushCC));
        midi.setMatchAnyChannel(true);
        save(midi);
    }
    // The event came in on channel 2, but "any channel" is stored as 255. The second round builds
    // the same binding again, so one entry remains after two saves.
    const std::vector<InputBinding> stored = sourceBindings(BindingSource::midi);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].midiChannel, 255);
    EXPECT_EQ(stored[0].midiKind, "cc");
    EXPECT_EQ(stored[0].midiNumber, 7);
    EXPECT_EQ(stored[0].context, "global");
}

TEST_F(InputMapperViewTest, ClosingHandsEverySourceBackAndReopeningStartsFresh) {
    view.show();
    EXPECT_EQ(monitor.monitoredSource.get(), BindingSource::keyboard);
    // Tab, category and search text are all moved off their starting values, so that the reset
    // after reopening can be seen.
    view.selectSource(BindingSource::midi);
    view.selectCategory(ActionCategory::loop);
    search("x");
    EXPECT_TRUE(view.tabs()[2]->isActive());
    view.listen("play_stop");
    ASSERT_NE(view.sheet(), nullptr);
    EXPECT_EQ(monitor.captureSource.get(), BindingSource::midi);

    // Hiding with the sheet still open has to end both the capture and the monitoring. A source
    // left in monitoredSource would go on being treated as watched with no mapper on screen.
    view.hide();
    EXPECT_EQ(view.sheet(), nullptr);
    EXPECT_EQ(view.captureActionId(), std::nullopt);
    EXPECT_EQ(monitor.monitoredSource.get(), std::nullopt);
    EXPECT_EQ(monitor.captureSource.get(), std::nullopt);
    EXPECT_EQ(monitor.pendingCapture.get(), std::nullopt);

    view.show();
    EXPECT_EQ(view.selectedSource(), BindingSource::keyboard);
    EXPECT_EQ(view.selectedCategory(), std::nullopt);
    EXPECT_EQ(view.searchText(), "");
    EXPECT_EQ(view.searchField().text(), "");
    EXPECT_TRUE(view.tabs()[0]->isActive());
    EXPECT_EQ(monitor.monitoredSource.get(), BindingSource::keyboard);
}

TEST_F(InputMapperViewTest, CancelLeavesTheStoreAlone) {
    view.show();
    writes = 0;
    view.listen("play_stop");
    ASSERT_NE(view.sheet(), nullptr);
    // Measured before any input is caught, to compare with the height once the save button
    // appears.
    const QSize empty = view.sheet()->size();
    EXPECT_GE(empty.width(), 380);
    EXPECT_GE(empty.height(), 220);
    pushKeys({"cmd", "9"});
    CaptureView& sheet = view.sheet()->captureView();
    EXPECT_EQ(sheet.caughtText(), "cmd + 9");
    // The save button it now shows has room above "Cancel": the sheet grew.
    QCoreApplication::sendPostedEvents();
    // Mapped into the sheet's coordinates so that it can be compared with the place of the cancel
    // button.
    const QRect save(sheet.saveButton().mapTo(view.sheet(), QPoint(0, 0)),
                     sheet.saveButton().size());
    EXPECT_GE(save.height(), sheet.saveButton().sizeHint().height());
    EXPECT_LE(save.bottom(), view.sheet()->cancelButton().geometry().top());
    EXPECT_GT(view.sheet()->height(), empty.height());
    view.sheet()->cancelButton().click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.sheet(), nullptr);
    EXPECT_EQ(view.captureActionId(), std::nullopt);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(monitor.captureSource.get(), std::nullopt);
    // Cancel ends the capture but the view is still shown, so its tab goes on being monitored.
    EXPECT_EQ(monitor.monitoredSource.get(), BindingSource::keyboard);
}

} // namespace
} // namespace kr
