/*
 * Keeps a tree of Qt menus and actions in step with the menus that the command object describes.
 * The constructor makes one section per top-level menu, fills them and subscribes to changes; from
 * then on a refresh reads the descriptions anew and passes them down into nested submenus. Actions
 * are updated in place while the item kinds still match and replaced otherwise. A triggered action
 * finds its command through its section and index, so it runs what the latest fill stored there.
 */
#include "App/MainMenuBar.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <algorithm>

namespace kr {

namespace {

using Kind = MenuItem::Kind;

// Captions and the status line read smaller than the items they stand over.
constexpr double kCaptionScale = 0.85;

// An item's text shown as it is: "&" is no mnemonic here.
QString shownText(const std::string& title) {
    // Qt draws a doubled ampersand as a single one: "Drum & Bass" is passed as "Drum && Bass" and
    // appears as written.
    return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// The actions of one menu, in the order of its items.
struct MainMenuBar::Section {
    struct Entry {
        Kind kind;
        QAction* action;
        std::function<void()> run;
        // Null except for a submenu; the code tests this pointer to tell submenus from plain
        // items.
        std::unique_ptr<Section> submenu;
    };
    QMenu* menu;
    std::vector<Entry> entries;

    // Compares only the number and kinds of items, down through submenus. A renamed or disabled
    // item still fits and keeps its action; a third toggle where there were two does not.
    bool fits(const std::vector<MenuItem>& items) const {
        if (items.size() != entries.size()) return false;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].kind != entries[i].kind) return false;
            if (entries[i].submenu && !entries[i].submenu->fits(items[i].items)) return false;
        }
        return true;
    }

    // Its actions no longer reach the bar, which forgets this section.
    void retire(QObject* bar) const {
        // The triggered handlers hold a reference to their section, and nested sections are
        // destroyed with the entries, so the connections must be cut at every depth first.
        for (const Entry& entry : entries) {
            QObject::disconnect(entry.action, nullptr, bar, nullptr);
            if (entry.submenu) entry.submenu->retire(bar);
        }
    }
};

MainMenuBar::MainMenuBar(std::unique_ptr<MenuCommands> commands, QWidget* parent)
    : QMenuBar(parent), commands_(std::move(commands)) {
    for (const Menu& menu : commands_->menus()) {
        QMenu* made = addMenu(shownText(menu.title));
        connect(made, &QMenu::aboutToShow, this, [this] { refresh(); });
        // Held by pointer because handlers refer to the section: its address must not move when
        // the vector grows.
        sections_.push_back(std::make_unique<Section>(Section{made, {}}));
    }
    refresh();
    watching_ = commands_->watch([this] { refresh(); });
}

// Defined here because destroying the sections needs the complete Section type, which the header
// only declares.
MainMenuBar::~MainMenuBar() = default;

MenuCommands::Hooks MainMenuBar::desktopHooks() {
    return {.quit = [] { QCoreApplication::quit(); },
            .openAddress =
                [](const std::string& address) {
                    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
                }};
}

void MainMenuBar::refresh() {
    const std::vector<Menu> menus = commands_->menus();
    // Top-level menus are fixed at construction, so only pairs present on both sides are filled.
    for (size_t i = 0; i < menus.size() && i < sections_.size(); ++i)
        fill(*sections_[i], menus[i].items);
}

void MainMenuBar::fill(Section& section, const std::vector<MenuItem>& items) {
    // After this the entries match the items one to one, which the indexing below relies on.
    if (!section.fits(items)) rebuild(section, items);
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        Section::Entry& entry = section.entries[i];
        entry.run = item.run;
        QAction& action = *entry.action;
        if (item.kind == Kind::separator) continue;
        action.setText(shownText(item.title));
        action.setEnabled(item.enabled);
        if (entry.submenu) {
            entry.submenu->menu->setTitle(shownText(item.title));
            fill(*entry.submenu, item.items);
            continue;
        }
        action.setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
        action.setCheckable(item.kind == Kind::toggle);
        // Qt flips a checkable action's mark by itself on a click; setting it here restores the
        // state the item reports.
        action.setChecked(item.kind == Kind::toggle && item.on);
    }
}

// New actions for a menu whose items no longer match its actions. The old
// ones go on the next turn: one of them may be the action being triggered.
void MainMenuBar::rebuild(Section& section, const std::vector<MenuItem>& items) {
    section.retire(this);
    for (Section::Entry& entry : section.entries) {
        section.menu->removeAction(entry.action);
        // A submenu's action belongs to its QMenu, so deleting the menu takes the action with it.
        if (entry.submenu)
            entry.submenu->menu->deleteLater();
        else
            entry.action->deleteLater();
    }
    section.entries.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        const Kind kind = items[i].kind;
        Section::Entry entry{kind, nullptr, {}, nullptr};
        if (kind == Kind::separator) {
            entry.action = section.menu->addSeparator();
        } else if (kind == Kind::submenu) {
            QMenu* submenu = section.menu->addMenu(QString());
            connect(submenu, &QMenu::aboutToShow, this, [this] { refresh(); });
            entry.action = submenu->menuAction();
            entry.submenu = std::make_unique<Section>(Section{submenu, {}});
        } else {
            auto* action = new QAction(section.menu);
            action->setShortcutContext(Qt::ApplicationShortcut);
            if (kind == Kind::caption || kind == Kind::status) {
                QFont font = action->font();
                font.setPointSizeF(font.pointSizeF() * kCaptionScale);
                action->setFont(font);
            }
            // Captures the index and the action rather than the entry, since entries move as the
            // vector grows. The handler goes on only if that index still holds this same action.
            connect(action, &QAction::triggered, this, [&section, i, action] {
                if (i >= section.entries.size() || section.entries[i].action != action) return;
                // The command may change what the menus show, and with it this entry.
                const std::function<void()> run = section.entries[i].run;
                if (run) run();
            });
            section.menu->addAction(action);
            entry.action = action;
        }
        section.entries.push_back(std::move(entry));
    }
}

} // namespace kr
