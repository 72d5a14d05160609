/*
 * Sends key events to a real terminal widget in a shown window and checks its command line, log,
 * focus, scroll position and painted pixels. Keys edit the state's command, Return runs it, and
 * the answers appear in the log that the view draws and scrolls. Blinking runs on a manually
 * advanced queue, so time stands still unless a test moves it.
 */
#include "Views/Terminal/ViewTerminalView.h"

#include "Platform/Queues/ManualMainQueue.h"
#include "Views/QtTestApp.h"

#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace kr {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// The terminal alone in a shown, active window of the terminal's size, with
// a Ctrl+W shortcut that must never fire while the terminal has focus.
class ViewTerminalViewTest : public testing::Test {
protected:
    // The queue is installed before the view is built, so the blink timing runs on it from the
    // start. The layout hands the view to the window, which deletes it; the raw pointer is only
    // for access.
    ViewTerminalViewTest() {
        MainQueue::install(&queue);
        view = new ViewTerminalView(tuning, [this] { ++persisted; });
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        QObject::connect(new QShortcut(QKeySequence("Ctrl+W"), &window), &QShortcut::activated,
                         [this] { ++shortcuts; });
        window.resize(520, 360);
        window.show();
        QApplication::setActiveWindow(&window);
        // Lets the show, layout and focus changes take effect before a test sends its first key.
        QCoreApplication::processEvents();
    }
    ~ViewTerminalViewTest() override { MainQueue::install(nullptr); }

    // Delivers to the view even if focus is elsewhere. QTest offers a key press to shortcuts
    // first, as a real key would be, which the Ctrl+W test depends on.
    void press(Qt::Key key, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}) {
        QTest::sendKeyEvent(QTest::Press, view, key, text, modifiers);
    }
    // For plain ASCII the upper-case character code equals the Qt key code, so 'l' is sent as
    // Key_L with the text "l". Return at the end runs the line.
    void typeLine(const std::string& line) {
        for (char c : line)
            press(Qt::Key(QChar(c).toUpper().unicode()), QString(QChar(c)));
        press(Qt::Key_Return, "\r");
    }
    const Lines& output() const { return view->state().output.get(); }
    // Pixels only the cursor is bright enough for (the text is at most 0.9 white).
    int cursorPixels() {
        // White at 0.9 is a grey of about 230, below the threshold of 238, so text pixels are not
        // counted.
        const QImage image = view->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) >= 238) ++count;
        return count;
    }
    bool showsPromptNearTheBottom() {
        const QImage image = view->grab().toImage();
        // The prompt's green, where a glyph covers a whole pixel.
        const QColor green = QColor::fromRgbF(0.25f, 0.82f, 0.38f);
        // Searches the bottom 40 rows and the leftmost 80 columns, where the prompt sits once the
        // log is scrolled down.
        for (int y = image.height() - 40; y < image.height(); ++y)
            for (int x = 0; x < 80; ++x) {
                const QColor c(image.pixel(x, y));
                // Allows a summed channel difference below 24, as painted colours need not match
                // to the last step.
                if (std::abs(c.red() - green.red()) + std::abs(c.green() - green.green()) +
                        std::abs(c.blue() - green.blue()) <
                    24)
                    return true;
            }
        return false;
    }

    // The window is declared after the queue and the tuning, so it and the view inside it are
    // destroyed before them.
    QApplication& app = test::qtApp();
    ManualMainQueue queue;
    ViewTuningState tuning;
    int persisted = 0;
    int shortcuts = 0;
    QWidget window;
    ViewTerminalView* view;
};

TEST_F(ViewTerminalViewTest, TypedListingScrollsToThePrompt) {
    ASSERT_TRUE(view->hasFocus());
    typeLine("ls");
    // Two greeting lines, the echo and eleven commands make 14.
    ASSERT_EQ(output().size(), 2u + 1 + 11);
    EXPECT_EQ(output()[2], "view@korvalin$ ls");
    // The second listing adds twelve lines, for 26 in all, more than the 360-pixel window can
    // show.
    typeLine("help");
    EXPECT_EQ(output().back(), "q  -  close Halcyx window");
    EXPECT_EQ(view->state().command.get(), "");

    QScrollBar* bar = view->findChild<QScrollArea*>()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0) << "the log is taller than the window";
    EXPECT_GE(bar->value(), bar->maximum() - 10) << "the prompt row's bottom at the bottom";
    EXPECT_TRUE(showsPromptNearTheBottom());
}

TEST_F(ViewTerminalViewTest, PasteJoinsLinesAndEmptyClipboardIsIgnored) {
    // The clipboard outlives a test, so it is emptied instead of being assumed empty.
    QApplication::clipboard()->clear();
    // Ctrl+V arrives with the control character 0x16 as its text, which must not end up in the
    // command.
    press(Qt::Key_V, "\x16", Qt::ControlModifier);
    EXPECT_EQ(view->state().command.get(), "");

    QApplication::clipboard()->setText("preset\ntight");
    press(Qt::Key_V, "\x16", Qt::ControlModifier);
    EXPECT_EQ(view->state().command.get(), "preset tight");
    press(Qt::Key_Return, "\r");
    // Index 2 is the first line after the two-line greeting. The pasted line break became a space;
    // otherwise "tight" would not have been read as the preset's argument.
    EXPECT_EQ(output()[2], "view@korvalin$ preset tight");
    EXPECT_EQ(tuning.mixerGrid.get(), 192);
    EXPECT_EQ(persisted, 1);
}

TEST_F(ViewTerminalViewTest, EditingKeys) {
    press(Qt::Key_Return, "\r");
    // An empty line echoes the bare prompt and, as the browsing below shows, leaves no history
    // entry.
    EXPECT_EQ(output(), (Lines{"Halcyx terminal", "type `ls`", "view@korvalin$ "}));

    typeLine("status");
    press(Qt::Key_M, "m");
    press(Qt::Key_Backspace, "\b");
    press(Qt::Key_Backspace, "\b");
    EXPECT_EQ(view->state().command.get(), "");
    press(Qt::Key_Backspace, "\b");
    EXPECT_EQ(view->state().command.get(), "") << "nothing to remove";

    press(Qt::Key_M, "m");
    press(Qt::Key_I, "i");
    press(Qt::Key_Tab, "\t");
    EXPECT_EQ(view->state().command.get(), "mixer_grid ");
    EXPECT_TRUE(view->hasFocus()) << "Tab does not move focus";

    press(Qt::Key_Delete, "\x7f");
    // Enter on the keypad runs the line just as Return does. The completed command has no
    // argument, so the usage text answers it, and history keeps it without the trailing space.
    press(Qt::Key_Enter, "\r", Qt::KeypadModifier);
    EXPECT_EQ(output().back(), "usage: mixer_grid <int>");

    // Up browses; typing ends browsing, so Up starts again at the newest line.
    press(Qt::Key_Up);
    EXPECT_EQ(view->state().command.get(), "mixer_grid");
    press(Qt::Key_Up);
    EXPECT_EQ(view->state().command.get(), "status");
    press(Qt::Key_X, "x");
    EXPECT_EQ(view->state().historyIndex.get(), -1);
    press(Qt::Key_Up);
    EXPECT_EQ(view->state().command.get(), "mixer_grid");
    press(Qt::Key_Down);
    EXPECT_EQ(view->state().command.get(), "");
}

TEST_F(ViewTerminalViewTest, CtrlKeysTypeTheirLetterAndNoShortcutFires) {
    // With Ctrl held the event's text is a control character, so the letter has to come from the
    // key code.
    press(Qt::Key_W, "\x17", Qt::ControlModifier);
    press(Qt::Key_Q, "\x11", Qt::ControlModifier);
    EXPECT_EQ(view->state().command.get(), "wq");
    EXPECT_EQ(shortcuts, 0);
    EXPECT_TRUE(window.isVisible());

    // The same chord outside the terminal reaches the shortcut.
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    other->setFocus();
    QTest::sendKeyEvent(QTest::Press, other, Qt::Key_W, "\x17", Qt::ControlModifier);
    EXPECT_EQ(shortcuts, 1);
}

TEST_F(ViewTerminalViewTest, EscapeClosesTheWindowWithoutRunning) {
    press(Qt::Key_L, "l");
    // A copy, since output() returns a reference to the live log and would be compared with
    // itself.
    const Lines before = output();
    press(Qt::Key_Escape, "\x1b");
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(output(), before);
}

TEST_F(ViewTerminalViewTest, CursorBlinksAndShowsAtOnceAfterAKey) {
    // The cursor is a block of 8 × 14 = 112 pixels, all of them brighter than any text.
    constexpr int kCursorArea = 8 * 14;
    EXPECT_EQ(cursorPixels(), kCursorArea);
    queue.advance(ViewTerminalView::kBlinkInterval);
    EXPECT_FALSE(view->cursorVisible());
    EXPECT_EQ(cursorPixels(), 0);
    press(Qt::Key_S, "s");
    EXPECT_TRUE(view->cursorVisible());
    EXPECT_EQ(cursorPixels(), kCursorArea);
    // Two intervals after the key press the cursor has gone off and come back on.
    queue.advance(ViewTerminalView::kBlinkInterval);
    queue.advance(ViewTerminalView::kBlinkInterval);
    EXPECT_TRUE(view->cursorVisible()) << "on, off, on";
}

} // namespace
} // namespace kr
