/*
 * Builds the menu bar on an app that is not started and checks it through Qt's own actions: texts,
 * marks, keys, and what happens when one is chosen. MainMenuBar takes its content from a
 * MenuCommands and follows the app's values, so the test changes uiMode or the looper state and
 * expects the actions to show it without pumping. Actions found early are kept by address and
 * compared later, because an update has to change them in place.
 */
#include "App/MainMenuBar.h"

#include "App/KorvalinApp.h"
#include "AppRig.h"
#include "State/LooperState.h"

#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::AppRig;
using testing::ElementsAre;

// Searches the bar's top level and wants the exact text. Gives null when there is none, and the
// callers below dereference the result unchecked.
QMenu* menuTitled(const QMenuBar& bar, const QString& title) {
    for (QAction* action : bar.actions())
        if (action->menu() && action->text() == title) return action->menu();
    return nullptr;
}

// Goes into a submenu right after its own entry and returns the first match. The title is accepted
// with or without the check mark, so "128" finds its action both before and after the mark moves
// to "256".
QAction* actionTitled(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title || action->text() == MenuCommands::kCheck + title)
            return action;
        if (action->menu())
            if (QAction* inner = actionTitled(*action->menu(), title)) return inner;
    }
    return nullptr;
}

// A submenu counts with its title; its entries are not listed.
QStringList textsOf(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

TEST(MainMenuBar, BuildsTheMenusWithTheirMarksAndKeysAndFollowsTheState) {
    AppRig rig;
    KorvalinApp app;
    // The legacy look puts the mark on "Legacy" and disables the transport strip, which the checks
    // below start from.
    app.uiMode.set(std::string("legacy"));
    int quits = 0;
    QMainWindow window;
    // Made with new and no parent: setMenuBar hands it to the window, which deletes it.
    auto* bar = new MainMenuBar(
        std::make_unique<MenuCommands>(app, MenuCommands::Hooks{.quit = [&] { ++quits; }}));
    window.setMenuBar(bar);

    QStringList titles;
    for (const QAction* action : bar->actions())
        titles << action->text();
    EXPECT_EQ(titles,
              QStringList({"Korvalin", "Audio", "Options", "Tape", "View", "Window", "Help"}));
    QMenu& audio = *menuTitled(*bar, "Audio");
    QMenu& options = *menuTitled(*bar, "Options");
    QMenu& mode = *actionTitled(*menuTitled(*bar, "Window"), "Mode")->menu();
    // The first seven entries, up to the marked default size; the rest of the menu is left out
    // here.
    EXPECT_EQ(textsOf(audio).mid(0, 7), QStringList({"Broadcast Output · Skyrra", "BROADCAST OFF",
                                                     "-", "Buffer Size", "32", "64", "✓ 128"}));
    EXPECT_EQ(textsOf(mode), QStringList({"✓ Legacy", "Korvalin", "-", "Transport Strip (B)"}));

    QAction& broadcast = *actionTitled(audio, "Broadcast Output · Skyrra");
    // Two kinds of mark: a toggle is checkable in Qt's sense, while the choice of a size carries
    // its mark in the text and is not checkable.
    EXPECT_TRUE(broadcast.isCheckable());
    EXPECT_FALSE(broadcast.isChecked());
    EXPECT_FALSE(actionTitled(audio, "Buffer Size")->isEnabled());
    EXPECT_FALSE(actionTitled(audio, "128")->isCheckable());
    QAction& interp = *actionTitled(audio, "Linear Interp (2x)");
    EXPECT_EQ(interp.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    EXPECT_EQ(interp.shortcutContext(), Qt::ApplicationShortcut);
    EXPECT_EQ(actionTitled(*menuTitled(*bar, "View"), "Halcyx")->shortcut(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    // Kept by reference, so that the checks after the change can tell the same action from one
    // built anew with the same title.
    QAction& strip = *actionTitled(mode, "Transport Strip (B)");
    EXPECT_FALSE(strip.isEnabled());

    // Changes show at once, in the same actions; a group that grows gets new ones.
    app.looperState->bufferSize = 256;
    app.uiMode.set(std::string("korvalin"));
    EXPECT_EQ(actionTitled(audio, "128")->text(), "128");
    EXPECT_EQ(actionTitled(audio, "256")->text(), "✓ 256");
    EXPECT_EQ(actionTitled(mode, "Transport Strip (B)"), &strip);
    EXPECT_TRUE(strip.isEnabled());
    app.looperState->midiSources = {"Pads & Keys"};
    EXPECT_TRUE(actionTitled(options, "Pads && Keys")); // shown as written, not as a mnemonic
    EXPECT_EQ(&interp, actionTitled(audio, "Linear Interp (2x)"));

    // Choosing runs the command; the toggle's mark follows the stored switch.
    actionTitled(audio, "Input Routing Panel (⌘⇧R)")->trigger();
    EXPECT_TRUE(app.showInputRouting.get());
    EXPECT_EQ(actionTitled(audio, "Input Routing Panel (⌘⇧R)")->text(),
              "✓ Input Routing Panel (⌘⇧R)");

    // A key of the menu acts from another window of the application.
    window.show();
    QWidget other;
    other.setWindowTitle("Mixer");
    other.show();
    other.activateWindow();
    // A shortcut needs an active window, so the key is sent after the wait has succeeded.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::keyClick(&other, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace kr
