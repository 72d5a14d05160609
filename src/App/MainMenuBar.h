#pragma once

#include "App/MenuCommands.h"

#include <QMenuBar>
#include <memory>
#include <vector>

namespace kr {

// The main window's menu bar, built from the menu commands. Its actions stay
// for the life of the bar, so their shortcuts work while no menu is open; a
// shortcut acts in every window of the application (the key monitor decides
// first). Titles, marks and enabled states follow every change of what the
// menus show, and again as a menu opens; a group whose entries come and go
// (the MIDI ports) gets new actions. Main thread.
class MainMenuBar final : public QMenuBar {
public:
    explicit MainMenuBar(std::unique_ptr<MenuCommands> commands, QWidget* parent = nullptr);
    ~MainMenuBar() override;

    // Quits through the application, opens addresses in the desktop's browser.
    static MenuCommands::Hooks desktopHooks();

    // Reads the menus again.
    void refresh();

private:
    struct Section;

    void fill(Section& section, const std::vector<MenuItem>& items);
    void rebuild(Section& section, const std::vector<MenuItem>& items);

    std::unique_ptr<MenuCommands> commands_;
    std::vector<std::unique_ptr<Section>> sections_;
    std::vector<Subscription> watching_;
};

} // namespace kr
