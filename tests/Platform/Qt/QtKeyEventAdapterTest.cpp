#include "Platform/Qt/QtKeyEventAdapter.h"

#include "Input/KeyNaming.h"
#include "Views/QtTestApp.h"
#include "support/ScopedEnv.h"

#include <QKeyEvent>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::ScopedEnv;
using Modifiers = std::set<std::string>;

struct Named {
    std::optional<std::string> name;
    Modifiers modifiers;
    bool operator==(const Named&) const = default;
};

void PrintTo(const Named& named, std::ostream* out) {
    *out << named.name.value_or("(none)") << " with {";
    for (const auto& modifier : named.modifiers)
        *out << modifier << " ";
    *out << "}";
}

struct Press {
    const char* what;
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode;
    QString text;
    Named expected;
};

// The offscreen platform has no X server: the keymap comes from the default
// names, which the environment sets.
class QtKeyEventAdapterTest : public testing::Test {
protected:
    Named named(const QKeyEvent& event) const {
        const auto info = adapter->info(event);
        return {keyString(info), activeModifiers(info.modifierFlags)};
    }
    Named pressed(int key, Qt::KeyboardModifiers modifiers, quint32 scanCode,
                  const QString& text) const {
        return named(QKeyEvent(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, text));
    }

    QApplication& app = test::qtApp();
    ScopedEnv layout{"XKB_DEFAULT_LAYOUT", "us"};
    std::unique_ptr<QtKeyEventAdapter> adapter = std::make_unique<QtKeyEventAdapter>();
};

TEST_F(QtKeyEventAdapterTest, NamesKeysUnshiftedWithTheirModifiers) {
    const std::vector<Press> cases = {
        {"shift+1", Qt::Key_Exclam, Qt::ShiftModifier, 10, "!", {"1", {"shift"}}},
        {"ctrl+a", Qt::Key_A, Qt::ControlModifier, 38, "\x01", {"a", {"cmd"}}},
        {"shift+[", Qt::Key_BraceLeft, Qt::ShiftModifier, 34, "{", {"[", {"shift"}}},
        {"shift+tab", Qt::Key_Backtab, Qt::ShiftModifier, 23, "", {"tab", {"shift"}}},
        {"space", Qt::Key_Space, Qt::NoModifier, 65, " ", {"space", {}}},
        {"f11", Qt::Key_F11, Qt::NoModifier, 95, "", {"f11", {}}},
        {"return", Qt::Key_Return, Qt::NoModifier, 36, "\r", {"return", {}}},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier, 22, "\b", {"delete", {}}},
        {"super+alt+up",
         Qt::Key_Up,
         Qt::MetaModifier | Qt::AltModifier,
         111,
         "",
         {"up", {"ctrl", "opt"}}},
        {"keypad 5", Qt::Key_5, Qt::KeypadModifier, 84, "5", {"5", {}}},
        {"forward delete", Qt::Key_Delete, Qt::NoModifier, 119, "\x7f", {std::nullopt, {}}},
        {"dead key", Qt::Key_Dead_Acute, Qt::NoModifier, 0, "", {std::nullopt, {}}},
        {"no scan code: shift+1", Qt::Key_Exclam, Qt::ShiftModifier, 0, "!", {"1", {"shift"}}},
        {"no scan code: ctrl+q", Qt::Key_Q, Qt::ControlModifier, 0, "\x11", {"q", {"cmd"}}},
        {"no scan code: shift+?", Qt::Key_Question, Qt::ShiftModifier, 0, "?", {"/", {"shift"}}},
        {"no scan code: ctrl+/", Qt::Key_Slash, Qt::ControlModifier, 0, "\x1f", {"/", {"cmd"}}},
        {"no scan code: space", Qt::Key_Space, Qt::NoModifier, 0, "", {"space", {}}},
        {"no scan code: é", Qt::Key_Eacute, Qt::NoModifier, 0, "é", {"é", {}}},
    };
    for (const auto& press : cases)
        EXPECT_EQ(pressed(press.key, press.modifiers, press.scanCode, press.text), press.expected)
            << press.what;
}

TEST_F(QtKeyEventAdapterTest, ModifierKeysOnlyChangeTheHeldModifiers) {
    const auto shiftDown =
        adapter->info(QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 50, 0, 0));
    EXPECT_TRUE(shiftDown.isModifierChange);
    EXPECT_THAT(activeModifiers(shiftDown.modifierFlags), testing::ElementsAre("shift"));
    EXPECT_EQ(keyString(shiftDown), std::nullopt);

    const auto shiftUp = adapter->info(QKeyEvent(
        QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier | Qt::ControlModifier, 50, 0, 0));
    EXPECT_TRUE(shiftUp.isModifierChange);
    EXPECT_THAT(activeModifiers(shiftUp.modifierFlags), testing::ElementsAre("cmd"));

    const auto capsLock =
        adapter->info(QKeyEvent(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, 66, 0, 0));
    EXPECT_TRUE(capsLock.isModifierChange);
    EXPECT_THAT(activeModifiers(capsLock.modifierFlags), testing::IsEmpty());
    EXPECT_EQ(keyString(capsLock), std::nullopt);

    const auto superDown =
        adapter->info(QKeyEvent(QEvent::KeyPress, Qt::Key_Super_L, Qt::NoModifier, 133, 0, 0));
    EXPECT_THAT(activeModifiers(superDown.modifierFlags), testing::ElementsAre("ctrl"));
}

TEST_F(QtKeyEventAdapterTest, TheToolkitsAutoRepeatMarkIsKeptForPressesAndReleases) {
    const auto info = [&](QEvent::Type type, bool autoRepeat) {
        return adapter->info(QKeyEvent(type, Qt::Key_A, Qt::NoModifier, 38, 0, 0, "a", autoRepeat));
    };
    EXPECT_TRUE(info(QEvent::KeyRelease, true).isAutoRepeat);
    EXPECT_TRUE(info(QEvent::KeyPress, true).isAutoRepeat);
    EXPECT_FALSE(info(QEvent::KeyRelease, false).isAutoRepeat);
    EXPECT_FALSE(info(QEvent::KeyPress, false).isAutoRepeat);
}

TEST_F(QtKeyEventAdapterTest, NamesKeysInTheConfiguredLayout) {
    ScopedEnv german("XKB_DEFAULT_LAYOUT", "de");
    adapter = std::make_unique<QtKeyEventAdapter>();
    EXPECT_EQ(pressed(Qt::Key_Z, Qt::NoModifier, 29, "z").name, "z");
    EXPECT_EQ(pressed(Qt::Key_Y, Qt::NoModifier, 52, "y").name, "y");
    EXPECT_EQ(pressed(Qt::Key_Dead_Circumflex, Qt::NoModifier, 49, "").name, std::nullopt)
        << "a dead key gives no characters";
}

TEST_F(QtKeyEventAdapterTest, ReadsTheKeymapAgainWhenTheLayoutChanges) {
    ScopedEnv german("XKB_DEFAULT_LAYOUT", "de");
    QEvent change(QEvent::KeyboardLayoutChange);
    QCoreApplication::sendEvent(&app, &change);
    EXPECT_EQ(pressed(Qt::Key_Z, Qt::NoModifier, 29, "z").name, "z");
}

} // namespace
} // namespace kr
