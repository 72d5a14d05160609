#pragma once

#include "App/MenuModel.h"
#include "Platform/Queues/Subscription.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kr {

class KorvalinApp;

// The menu bar's commands: the menus built from the application's state now
// (the model: which items exist, their titles and keys; MenuModel.cpp), and the
// operations behind their items (MenuCommands.cpp). The menus keep no state of
// their own; every setting is read from the looper state, the broadcast switch
// and the user defaults, and written to "config.json" (load, change one field,
// save), the user defaults or another subsystem. Items that need the command
// controller or the MIDI controller do nothing until start-up made them.
// Main thread only.
class MenuCommands {
public:
    static constexpr const char* kCheck = "\u2713 ";

    struct Hooks {
        // Quits the application before start-up has registered "app_quit".
        std::function<void()> quit{};
        // Opens a web address in the user's browser.
        std::function<void(const std::string&)> openAddress{};
    };

    MenuCommands(KorvalinApp& app, Hooks hooks);

    // "Korvalin", "Audio", "Options", "Tape", "View", "Window", "Help".
    std::vector<Menu> menus();
    // Calls `changed` after any change of a value the menus are built from.
    std::vector<Subscription> watch(const std::function<void()>& changed) const;

    // Stores the buffer size and applies it to the running engine at once.
    void setBufferSize(uint32_t frames);
    // Stores the tape length for the next launch.
    void setTapeLength(double seconds);
    // Flips the stored OSC output setting and starts or stops the output
    // while the OSC listener runs.
    void toggleOSCOut();

private:
    // The model.
    Menu applicationMenu();
    Menu audioMenu();
    Menu optionsMenu();
    Menu tapeMenu();
    Menu viewMenu();
    Menu windowMenu();
    Menu helpMenu();

    // The commands.
    void toggleExport16Bit();
    void toggleAutoLoop();
    void selectMCUInput(const std::optional<std::string>& name);
    void quit();

    KorvalinApp& app_;
    Hooks hooks_;
};

} // namespace kr
