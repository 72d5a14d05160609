/*
 * Tests the menus as plain data, before any widget: MenuCommands::menus() builds the items from
 * the app's present values, and an item's run carries out the command. A change shows in a newly
 * built list, so the helpers take a fresh Menus for each look and for each choice. Results are
 * checked in three places that can differ: the marks, the live objects of the app, and config.json
 * as loaded again from the working directory. Some tests leave the app unstarted, where items that
 * need the engine or a controller must do nothing.
 */
#include "App/MenuCommands.h"

#include "App/KorvalinApp.h"
#include "App/SceneWindow.h"
#include "App/WindowManager.h"
#include "AppRig.h"
#include "Audio/AudioEngine.h"
#include "MIDI/MIDIController.h"
#include "OSC/OSCController.h"
#include "State/LooperState.h"
#include "support/PrintedBy.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string_view>

namespace kr {
namespace {

using test::AppRig;
using test::printedBy;
using test::pumpFor;
using test::pumpUntil;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using Kind = MenuItem::Kind;

const std::string kCheck = MenuCommands::kCheck;

// Takes off a leading mark, so that "✓ 128" and "128" compare as one title; other text comes back
// as it is.
std::string unmarked(const std::string& title) {
    return title.starts_with(kCheck) ? title.substr(kCheck.size()) : title;
}

// Throws instead of returning null, so a wrong title fails the test with its name. The result
// points into `menus`, which has to outlive it.
const Menu& menuTitled(const std::vector<Menu>& menus, std::string_view title) {
    for (const Menu& menu : menus)
        if (menu.title == title) return menu;
    throw std::runtime_error("no menu " + std::string(title));
}

// The item of a menu (or of its submenus) with this title, marked or not.
const MenuItem* find(const std::vector<MenuItem>& items, std::string_view title) {
    // An item comes before its own submenu, and the first match ends the search. Captions are
    // matched as well, separators are not. The pointer leads into `items` and is good as long as
    // those are.
    for (const MenuItem& item : items) {
        if (item.kind != Kind::separator && unmarked(item.title) == title) return &item;
        if (const MenuItem* inner = find(item.items, title)) return inner;
    }
    return nullptr;
}

// The menus as they stand now, and their items by title.
struct Menus {
    // A picture of the moment: later changes of the app do not show in it, and a test that wants
    // them makes another.
    explicit Menus(MenuCommands& commands) : all(commands.menus()) {}
    // Refers into `all`, so it must not be used longer than this object lives.
    const MenuItem& item(std::string_view menu, std::string_view title) const {
        const MenuItem* found = find(menuTitled(all, menu).items, title);
        if (!found) throw std::runtime_error("no item " + std::string(title));
        return *found;
    }
    bool marked(std::string_view menu, std::string_view title) const {
        return item(menu, title).title.starts_with(kCheck);
    }
    // The titles of a menu's items between the caption and the next separator.
    std::vector<std::string> group(std::string_view menu, std::string_view caption) const {
        // The caption is tested last, so it is not listed itself, and a separator ends the group
        // once it has begun. "Buffer Size" gives "32" to "1024" and stops ahead of "Linear Interp
        // (2x)". A caption that is missing, or that closes its menu, gives an empty list.
        std::vector<std::string> titles;
        bool inside = false;
        for (const MenuItem& entry : menuTitled(all, menu).items) {
            if (inside && entry.kind == Kind::separator) break;
            if (inside) titles.push_back(entry.title);
            if (entry.kind == Kind::caption && entry.title == caption) inside = true;
        }
        return titles;
    }
    // Owns the items that item() and find() hand out.
    std::vector<Menu> all;
};

// Chooses an item as the user does: from the menus built now.
void choose(MenuCommands& commands, std::string_view menu, std::string_view title) {
    // The temporary Menus lives to the end of the statement, so the item still exists while its
    // command runs. Whether the item is enabled is not asked here.
    Menus(commands).item(menu, title).run();
}

std::string chosenOutput(MenuCommands& commands, std::string_view menu, std::string_view title) {
    return printedBy([&] { choose(commands, menu, title); });
}

// "config.json" rewritten on one line: any save puts it back in its own layout.
class ConfigFile {
public:
    // Needs a readable config.json in the working directory: a file that does not parse throws
    // here.
    ConfigFile() { compact(); }
    void compact() {
        // dump() without an indent writes everything on one line. Any save in another layout then
        // changes the text, even if all the values stay the same.
        text_ = nlohmann::json::parse(test::readFile(KorvalinConfig::kFileName)).dump();
        test::writeFile(KorvalinConfig::kFileName, text_);
    }
    // Tells whether the file was written since the last compact(), not whether a value changed.
    bool saved() const { return test::readFile(KorvalinConfig::kFileName) != text_; }

private:
    // What compact() last wrote, for comparison with the file.
    std::string text_;
};

// Both pointers may be null, in which case the hook does nothing. The hooks keep the pointers and
// not copies, so the counter and the list must outlive the returned commands.
MenuCommands commandsOf(KorvalinApp& app, int* quits = nullptr,
                        std::vector<std::string>* opened = nullptr) {
    return MenuCommands(app, {.quit = [quits] { quits && ++*quits; },
                              .openAddress =
                                  [opened](const std::string& address) {
                                      if (opened) opened->push_back(address);
                                  }});
}

// One level deep: a submenu appears with its title, and its items are asked for separately.
std::vector<std::string> titlesOf(const std::vector<MenuItem>& items) {
    std::vector<std::string> titles;
    for (const MenuItem& item : items)
        titles.push_back(item.kind == Kind::separator ? "-" : item.title);
    return titles;
}

// Every title of every menu, submenus included, with its state.
std::vector<std::string> everything(MenuCommands& commands) {
    // Makes two states comparable as lists. A disabled, marked strip reads "✓ Transport Strip (B)
    // (off)". The menus' own titles are left out.
    std::vector<std::string> all;
    // A std::function and not a plain lambda, since it calls itself by name for the submenus.
    std::function<void(const std::vector<MenuItem>&)> add = [&](const auto& items) {
        for (const MenuItem& item : items) {
            all.push_back(item.title + (item.enabled ? "" : " (off)") + (item.on ? " (on)" : ""));
            add(item.items);
        }
    };
    for (const Menu& menu : commands.menus())
        add(menu.items);
    return all;
}

TEST(MenuCommands, TheMenusHoldTheirItemsVerbatimWithKeysAndOneDisabledItem) {
    AppRig rig;
    KorvalinApp app;
    app.uiMode.set(std::string("legacy"));
    // Together with the legacy look this gives an item that is marked and disabled at once, so
    // that neither state can hide the other.
    app.showTransportStrip.set(true);
    int quits = 0;
    std::vector<std::string> opened;
    MenuCommands commands = commandsOf(app, &quits, &opened);
    // Taken once for all the checks on the starting state; after the first choice below a new one
    // is built each time.
    const Menus menus(commands);

    std::vector<std::string> menuTitles;
    for (const Menu& menu : menus.all)
        menuTitles.push_back(menu.title);
    EXPECT_THAT(menuTitles,
                ElementsAre("Korvalin", "Audio", "Options", "Tape", "View", "Window", "Help"));
    EXPECT_THAT(titlesOf(menuTitled(menus.all, "Audio").items),
                ElementsAre("Broadcast Output · Skyrra", "BROADCAST OFF", "-", "Buffer Size", "32",
                            "64", "✓ 128", "256", "512", "1024", "-", "Linear Interp (2x)",
                            "✓ Export 16-bit", "Clean Stack", "✓ Auto-Loop on First Record", "-",
                            "✓ Halcyx Bus", "-", "Input Routing Panel (⌘⇧R)"));
    EXPECT_THAT(titlesOf(menuTitled(menus.all, "Options").items),
                ElementsAre("MIDI Learn", "-", "MCU Input", "✓ All Sources", "-", "MCU Output",
                            "✓ None", "-", "Section Trigger Mode", "✓ Normal", "Hold (gate)",
                            "Persistent (return)", "-", "OSC Out (TouchDesigner)",
                            "Broadcast to 127.0.0.1:9001"));
    EXPECT_THAT(titlesOf(menuTitled(menus.all, "Tape").items),
                ElementsAre("30 seconds", "60 seconds", "✓ 2 minutes", "5 minutes", "10 minutes",
                            "-", "Save to Disk…", "Export to Kerfin", "-",
                            "Restart required after change"));
    EXPECT_THAT(titlesOf(menuTitled(menus.all, "View").items),
                ElementsAre("Korvalin", "Kerfin", "Mixer", "Minimap", "Halcyx", "FX Loops",
                            "AU Plugins", "Shapes", "Library Panel (L)", "Input Mapping"));
    EXPECT_THAT(titlesOf(menuTitled(menus.all, "Window").items), ElementsAre("Mode", "-"));
    EXPECT_THAT(titlesOf(menus.item("Window", "Mode").items),
                ElementsAre("✓ Legacy", "Korvalin", "-", "✓ Transport Strip (B)"));

    // The expected keys as written in the items; the count of items with a key is compared with
    // this table, so an additional key is noticed too.
    struct Key {
        const char* menu;
        const char* title;
        const char* shortcut;
    };
    const Key keys[] = {
        {"Korvalin", "Quit Korvalin", "Ctrl+Q"},   {"Audio", "Linear Interp (2x)", "Ctrl+L"},
        {"Tape", "Save to Disk…", "Ctrl+S"},       {"Tape", "Export to Kerfin", "Ctrl+T"},
        {"View", "Halcyx", "Ctrl+Shift+V"},        {"View", "AU Plugins", "Ctrl+U"},
        {"View", "Input Mapping", "Ctrl+Shift+I"},
    };
    int withKeys = 0;
    std::vector<std::string> disabled;
    std::function<void(const std::vector<MenuItem>&)> visit =
        [&](const std::vector<MenuItem>& items) {
            for (const MenuItem& item : items) {
                // Adds 1 for an item that has a key and 0 for the others.
                withKeys += !item.shortcut.empty();
                // Captions, status lines, separators and submenus are there to be seen or opened.
                // They must carry no command and all the other kinds must have one, so the
                // comparison works both ways.
                const bool choosable = item.kind != Kind::caption && item.kind != Kind::status &&
                                       item.kind != Kind::separator && item.kind != Kind::submenu;
                EXPECT_EQ(choosable, static_cast<bool>(item.run)) << item.title;
                if (choosable && !item.enabled) disabled.push_back(item.title);
                // Submenus too: the disabled strip is an item inside "Mode".
                visit(item.items);
            }
        };
    for (const Menu& menu : menus.all)
        visit(menu.items);
    for (const Key& key : keys)
        EXPECT_EQ(menus.item(key.menu, key.title).shortcut, key.shortcut) << key.title;
    // Seven rows and seven items with a key: one key more or fewer in the menus fails here even
    // though each row matches.
    EXPECT_EQ(withKeys, std::size(keys));
    // Only the strip, and only in the legacy look; its mark still shows the flag.
    EXPECT_THAT(disabled, ElementsAre("✓ Transport Strip (B)"));
    EXPECT_EQ(menus.item("Audio", "Broadcast Output · Skyrra").kind, Kind::toggle);

    // The look, the help link and quitting before start-up registered "app_quit".
    choose(commands, "Window", "Korvalin");
    EXPECT_EQ(app.uiMode.get(), "korvalin");
    // Leaving the legacy look enables the strip and leaves its mark as it was.
    EXPECT_TRUE(Menus(commands).item("Window", "Transport Strip (B)").enabled);
    EXPECT_TRUE(Menus(commands).marked("Window", "Transport Strip (B)"));
    choose(commands, "Help", "Korvalin Help");
    // The hook collects the address in the list, so no browser opens.
    EXPECT_THAT(opened, ElementsAre("https://korvalin.app"));
    choose(commands, "Korvalin", "Quit Korvalin");
    // Without a start there is no registered action to run, so the quit has to arrive through the
    // hook.
    EXPECT_EQ(quits, 1);
}

TEST(MenuCommands, BeforeStartUpGuardedItemsDoNothingWhileTheOthersWork) {
    AppRig rig;
    KorvalinApp app;
    MenuCommands commands = commandsOf(app);
    // Rewritten on one line before anything is chosen, so each later look at saved() covers all
    // the choices up to then.
    ConfigFile file;
    LooperState& state = *app.looperState;

    for (const auto& [menu, title] : std::vector<std::pair<const char*, const char*>>{
             {"Audio", "Linear Interp (2x)"},
             {"Audio", "Export 16-bit"},
             {"Audio", "Clean Stack"},
             {"Audio", "Halcyx Bus"},
             {"Options", "MIDI Learn"},
             {"Options", "All Sources"},
             {"Options", "None"},
             {"Options", "Persistent (return)"},
             {"Tape", "Save to Disk…"},
             {"Tape", "Export to Kerfin"},
         }) {
        SCOPED_TRACE(title);
        // Taken anew for each item, so a difference belongs to the item named in the trace.
        const std::vector<std::string> before = everything(commands);
        EXPECT_EQ(chosenOutput(commands, menu, title), "");
        pumpFor(std::chrono::milliseconds(20)); // posted work
        // Compares all menus, not just the chosen item: a guarded command must not move a mark
        // elsewhere either.
        EXPECT_EQ(everything(commands), before);
        EXPECT_FALSE(file.saved());
    }
    // Exporting also opens the sampler's window when it works; held back, it must not.
    EXPECT_EQ(app.windows().window("kerfin"), nullptr);

    // The auto-loop mark flips on its own; the file waits for the controller.
    choose(commands, "Audio", "Auto-Loop on First Record");
    // On by default, so one choice turns it off. The value in memory changes although the app has
    // not started, and the file does not.
    EXPECT_FALSE(state.autoLoopOnFirstRecord.get());
    EXPECT_FALSE(Menus(commands).marked("Audio", "Auto-Loop on First Record"));
    EXPECT_FALSE(file.saved());

    // Unguarded: the preferences and the windows.
    choose(commands, "Audio", "Input Routing Panel (⌘⇧R)");
    choose(commands, "View", "Library Panel (L)");
    EXPECT_TRUE(app.showInputRouting.get());
    EXPECT_TRUE(app.showLibraryPanel.get());
    EXPECT_TRUE(Menus(commands).marked("Audio", "Input Routing Panel (⌘⇧R)"));
    choose(commands, "View", "Mixer");
    // Asserted because the window is dereferenced next.
    ASSERT_NE(app.windows().window("mixer"), nullptr);
    EXPECT_TRUE(app.windows().window("mixer")->isVisible());
}

TEST(MenuCommands, TheBufferSizeIsSavedPrintedAndSwappedEvenWhenItIsCurrent) {
    // 100 is none of the six sizes on offer, so the group has no mark at first.
    AppRig rig([](KorvalinConfig& config) { config.bufferSize = 100; });
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    MenuCommands commands = commandsOf(app);
    EXPECT_THAT(Menus(commands).group("Audio", "Buffer Size"),
                ElementsAre("32", "64", "128", "256", "512", "1024"));

    int swaps = 0, writes = 0;
    // The swap is known by the status it passes through, so a swap that starts and ends between
    // two checks is counted too.
    Subscription countSwaps = app.audioStatus.subscribe([&](const auto& status) {
        if (status == KorvalinApp::kConnectingInputs) ++swaps;
    });
    // Counts how often the looper state reports a new size: the second choice of 256 brings no
    // second report, although it saves and swaps again.
    Subscription countWrites = app.looperState->bufferSize.subscribe([&](auto) { ++writes; });
    // The same size twice: the second pass chooses what is already current.
    for (const uint32_t frames : {256u, 256u}) {
        // Made anew in each pass, which puts the file back on one line, so the save of the second
        // pass is seen even though it writes equal values.
        ConfigFile file;
        EXPECT_EQ(chosenOutput(commands, "Audio", "256"), "Buffer size set to 256\n");
        EXPECT_TRUE(file.saved());
        EXPECT_EQ(KorvalinConfig::load().bufferSize, frames);
        // The swap has to be over before the next choice, or the two could not be counted apart.
        ASSERT_TRUE(pumpUntil([&] { return !app.audioWork; }));
    }
    EXPECT_EQ(swaps, 2);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(app.audioEngine.get()->bufferSize(), 256u);
    EXPECT_THAT(Menus(commands).group("Audio", "Buffer Size"),
                ElementsAre("32", "64", "128", "✓ 256", "512", "1024"));
}

TEST(MenuCommands, SettingsThatNeedTheCommandControllerNegateTheStoredValue) {
    // The file starts with the switch on, so that it can disagree with the mark set below.
    AppRig rig([](KorvalinConfig& config) { config.export16Bit = true; });
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    MenuCommands commands = commandsOf(app);
    LooperState& state = *app.looperState;

    // The file decides, not the mark.
    state.export16Bit = false;
    // File on, mark off: negating the file gives off, negating the mark would give on. Off in both
    // places afterwards shows that the file was asked.
    choose(commands, "Audio", "Export 16-bit");
    EXPECT_FALSE(KorvalinConfig::load().export16Bit);
    EXPECT_FALSE(state.export16Bit.get());
    // Now off in the file, so the same choice turns it on again and brings the mark with it.
    choose(commands, "Audio", "Export 16-bit");
    EXPECT_TRUE(KorvalinConfig::load().export16Bit);
    EXPECT_TRUE(Menus(commands).marked("Audio", "Export 16-bit"));

    choose(commands, "Audio", "Auto-Loop on First Record");
    EXPECT_FALSE(state.autoLoopOnFirstRecord.get());
    EXPECT_FALSE(KorvalinConfig::load().autoLoopOnFirstRecord);

    // The transport's flags reach the marks through the looper state's sync.
    choose(commands, "Audio", "Linear Interp (2x)");
    choose(commands, "Options", "Hold (gate)");
    EXPECT_TRUE(KorvalinConfig::load().linearInterp);
    // "Hold (gate)" is stored as 1, between 0 for normal and 2 for persistent.
    EXPECT_EQ(KorvalinConfig::load().midiTriggerMode, 1);
    // The file holds both values at once, the marks follow after a sync: hence the wait, with both
    // marks looked at in the same condition.
    ASSERT_TRUE(pumpUntil([&] {
        return Menus(commands).marked("Audio", "Linear Interp (2x)") &&
               Menus(commands).marked("Options", "Hold (gate)");
    }));
    EXPECT_FALSE(Menus(commands).marked("Options", "Normal"));
}

TEST(MenuCommands, TheOSCOutputIsStoredAndRunsOnlyWithAListener) {
    // Port 0 means no listener and so no controller; 9000 gives one. The mark and the file must
    // behave the same in both passes.
    for (const uint16_t listener : {uint16_t{0}, uint16_t{9000}}) {
        SCOPED_TRACE(listener);
        AppRig rig([&](KorvalinConfig& config) { config.oscPort = listener; });
        KorvalinApp app;
        ASSERT_TRUE(AppRig::started(app));
        MenuCommands commands = commandsOf(app);
        OSCController* osc = app.oscController();
        // The controller must exist exactly when the port is not 0; the checks on `osc` below are
        // skipped without it.
        ASSERT_EQ(osc != nullptr, listener != 0);

        choose(commands, "Options", "Broadcast to 127.0.0.1:9001");
        EXPECT_TRUE(Menus(commands).marked("Options", "Broadcast to 127.0.0.1:9001"));
        EXPECT_TRUE(KorvalinConfig::load().oscOutEnabled);
        if (osc) {
            // Asserted because the target is read through it.
            ASSERT_TRUE(osc->outbound());
            EXPECT_EQ(osc->outbound()->host, "127.0.0.1");
            EXPECT_EQ(osc->outbound()->port, 9001);
            EXPECT_EQ(osc->outbound()->hz, 30);
        }
        // The same item chosen again turns the output off: the mark goes, the stored switch goes,
        // and a running controller drops its target.
        choose(commands, "Options", "Broadcast to 127.0.0.1:9001");
        EXPECT_FALSE(Menus(commands).marked("Options", "Broadcast to 127.0.0.1:9001"));
        EXPECT_FALSE(KorvalinConfig::load().oscOutEnabled);
        if (osc) {
            EXPECT_FALSE(osc->outbound());
        }
    }
}

TEST(MenuCommands, TheTapeLengthIsStoredForTheNextLaunchEachTimeItIsChosen) {
    AppRig rig;
    KorvalinApp app;
    // The app is not started: the tape length is a setting for the next launch and needs no
    // engine.
    MenuCommands commands = commandsOf(app);
    // 45 seconds is none of the five lengths, so no item may carry the mark.
    app.looperState->tapeLengthSeconds = 45;
    // This caption closes its menu, so no entry follows it and the group is empty.
    EXPECT_THAT(Menus(commands).group("Tape", "Restart required after change"), ElementsAre());
    for (const char* title : {"30 seconds", "60 seconds", "2 minutes", "5 minutes", "10 minutes"})
        EXPECT_FALSE(Menus(commands).marked("Tape", title)) << title;

    // In the second round two minutes is the current length already; it must be printed and saved
    // just the same. The file is put on one line anew each time to show it.
    for (int round = 0; round < 2; ++round) {
        ConfigFile file;
        EXPECT_EQ(chosenOutput(commands, "Tape", "2 minutes"),
                  "Tape length set to 120.0s — restart to apply\n");
        EXPECT_TRUE(file.saved());
        EXPECT_EQ(KorvalinConfig::load().tapeLengthSeconds, 120);
        EXPECT_TRUE(Menus(commands).marked("Tape", "2 minutes"));
    }
    // Whole seconds are printed with one decimal as well, 30 as "30.0s".
    EXPECT_EQ(chosenOutput(commands, "Tape", "30 seconds"),
              "Tape length set to 30.0s — restart to apply\n");
}

TEST(MenuCommands, ControlSurfacePortsReconnectOnEveryChoice) {
    AppRig rig;
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    MenuCommands commands = commandsOf(app);
    LooperState& state = *app.looperState;
    MIDIController& midi = *app.midiController.get();
    // No destination is there yet, so "None" is the whole group and carries the mark.
    EXPECT_THAT(Menus(commands).group("Options", "MCU Output"), ElementsAre("✓ None"));

    rig.midi().addSource("Pad A");
    rig.midi().addSource("Keys & Pads");
    // Sources plugged in after the start reach the menus through the looper state, and that takes
    // some turns of the queue.
    pumpUntil([&] { return state.midiSources.get().size() == 2; });
    // Choosing "All Sources" a second time connects both again and prints both lines again; it is
    // not passed over as unchanged.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(chosenOutput(commands, "Options", "All Sources"),
                  "MIDI in: Pad A\nMIDI in: Keys & Pads\n");
        EXPECT_THAT(midi.connectedSources(), ElementsAre("Pad A", "Keys & Pads"));
        // All sources are stored as no name at all, not as a name of their own.
        EXPECT_EQ(KorvalinConfig::load().mcuInputName, std::nullopt);
    }
    // The menu data holds the name with its single "&"; doubling it for display is left to the
    // menu bar.
    EXPECT_EQ(chosenOutput(commands, "Options", "Keys & Pads"), "MIDI in: Keys & Pads\n");
    EXPECT_THAT(midi.connectedSources(), ElementsAre("Keys & Pads"));
    EXPECT_EQ(KorvalinConfig::load().mcuInputName, "Keys & Pads");
    // The mark has moved from "All Sources" to the one source that is connected.
    EXPECT_THAT(Menus(commands).group("Options", "MCU Input"),
                ElementsAre("All Sources", "Pad A", "✓ Keys & Pads"));

    rig.midi().addDestination("Surface");
    pumpUntil([&] { return state.midiDestinations.get().size() == 1; });
    choose(commands, "Options", "Surface");
    // Stored apart from the input, and "None" loses the mark to it.
    EXPECT_EQ(KorvalinConfig::load().mcuOutputName, "Surface");
    EXPECT_THAT(Menus(commands).group("Options", "MCU Output"), ElementsAre("None", "✓ Surface"));

    EXPECT_EQ(chosenOutput(commands, "Options", "MIDI Learn"), "MIDI: learn ON\n");
    EXPECT_TRUE(Menus(commands).marked("Options", "MIDI Learn"));
}

TEST(MenuCommands, ExportToKerfinLoadsTheLoopOrTheWholeTapeAndOpensTheSampler) {
    AppRig rig;
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    MenuCommands commands = commandsOf(app);
    TransportState& transport = *app.audioEngine.get()->transport();
    {
        // The transport is shared with the running engine, so the loop is changed under its lock
        // and the lock released before the export is chosen.
        std::lock_guard guard(transport);
        transport.loopActive = true;
        // An active loop without length: nothing goes into the sampler, its window stays closed,
        // and the whole tape is not taken instead.
        transport.loopIn = transport.loopOut = 1000;
    }
    choose(commands, "Tape", "Export to Kerfin");
    EXPECT_EQ(app.kerfinState.length(), 0);
    EXPECT_EQ(app.windows().window("kerfin"), nullptr);
    {
        std::lock_guard guard(transport);
        // With the loop off, the same item exports the whole tape and opens the window.
        transport.loopActive = false;
    }
    choose(commands, "Tape", "Export to Kerfin");
    EXPECT_EQ(app.kerfinState.length(), transport.tapeLength);
    // Asserted because the next line looks into the window.
    ASSERT_NE(app.windows().window("kerfin"), nullptr);
    EXPECT_TRUE(app.windows().window("kerfin")->isVisible());
}

TEST(MenuCommands, AConfigurationThatCannotBeWrittenLeavesTheChangeInMemory) {
    AppRig rig;
    KorvalinApp app;
    MenuCommands commands = commandsOf(app);

    // Undecodable: a copy is kept before the change replaces it.
    test::writeFile(KorvalinConfig::kFileName, "{\"bufferSize\": ");
    // The file breaks off after a key, so it cannot be parsed. The choice is saved all the same,
    // and the message tells where the old text went.
    EXPECT_THAT(chosenOutput(commands, "Audio", "512"), HasSubstr("kept a copy as"));
    EXPECT_EQ(KorvalinConfig::load().bufferSize, 512u);
    // Looks in the working directory, where config.json is as well: there must be exactly one
    // copy, with the broken text unchanged in it.
    int copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename().string().starts_with("config.json.corrupt")) {
            ++copies;
            EXPECT_EQ(test::readFile(entry.path()), "{\"bufferSize\": ");
        }
    EXPECT_EQ(copies, 1);

    // Unwritable: the warning, and the marks show the new value.
    std::filesystem::remove(KorvalinConfig::kFileName);
    // A folder under the file's own name makes the write fail whatever rights the user has.
    std::filesystem::create_directory(KorvalinConfig::kFileName);
    EXPECT_THAT(chosenOutput(commands, "Tape", "5 minutes"),
                HasSubstr("Warning: Failed to write config.json"));
    // Five minutes are 300 seconds: the choice holds for this run although nothing could be
    // stored.
    EXPECT_EQ(app.looperState->tapeLengthSeconds.get(), 300);
    EXPECT_TRUE(Menus(commands).marked("Tape", "5 minutes"));
    // The same cause again is not printed again.
    EXPECT_THAT(chosenOutput(commands, "Options", "Broadcast to 127.0.0.1:9001"),
                Not(HasSubstr("Warning: Failed to write config.json")));
    // The silence concerns the warning alone; the second change is made in memory just like the
    // first.
    EXPECT_TRUE(Menus(commands).marked("Options", "Broadcast to 127.0.0.1:9001"));
}

} // namespace
} // namespace kr
