#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kr {

// One entry of a menu as it stands now.
struct MenuItem {
    enum class Kind {
        command, // a push item; a "✓ " prefix shows an option that is on
        toggle,  // the one native on/off item
        caption, // names the group below it; never chosen
        status,  // a line of text; never chosen
        separator,
        submenu,
    };
    Kind kind = Kind::command;
    std::string title{};
    // Portable key text ("Ctrl+Shift+V"); empty: none.
    std::string shortcut{};
    bool enabled = true;
    // The toggle's state.
    bool on = false;
    std::function<void()> run{};
    // A submenu's entries.
    std::vector<MenuItem> items{};
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

} // namespace kr
