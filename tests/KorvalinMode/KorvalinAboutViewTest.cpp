/*
 * Checks the about sheet in two steps: first the text that versionLine() makes from the bundle's
 * JSON, then the sheet itself, opened over a real window and closed once by key and once by
 * button.
 */
#include "KorvalinMode/KorvalinAboutView.h"

#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "Views/QtTestApp.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <gtest/gtest.h>

namespace kr {
namespace {

using nlohmann::json;

TEST(KorvalinAboutViewTest, VersionLineShowsADashForWhatIsMissing) {
    struct Case {
        const char* what;
        json info;
        const char* want;
    };
    // Only string values are shown: the number 37 gets a dash just as a missing key does. A null
    // value in place of the object must not throw either.
    const Case cases[] = {
        {"both",
         {{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "37"}},
         "Version 1.4.2 \u00B7 Build 37"},
        {"empty", json::object(), "Version \u2014 \u00B7 Build \u2014"},
        {"not strings",
         {{"CFBundleShortVersionString", 1.4}, {"CFBundleVersion", 37}},
         "Version \u2014 \u00B7 Build \u2014"},
        {"not an object", json(), "Version \u2014 \u00B7 Build \u2014"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KorvalinAboutView::versionLine(c.info), QString::fromUtf8(c.want));
    }
}

TEST(KorvalinAboutViewTest, SheetIsFixedWidthSelectableAndClosesOnEscape) {
    test::qtApp();
    QWidget window;
    window.resize(1200, 800);
    window.show();
    // The window is the parent and so deletes the sheet; the test must not.
    auto* about = new KorvalinAboutView(
        {{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "37"}}, &window);
    // open() returns at once, unlike exec(), so the checks can run while the sheet is up.
    about->open();
    EXPECT_EQ(about->width(), 460);
    EXPECT_EQ(about->windowModality(), Qt::WindowModal);

    const auto* version = about->findChild<QLabel*>(QStringLiteral("version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Version 1.4.2 \u00B7 Build 37"));
    EXPECT_TRUE(version->textInteractionFlags() & Qt::TextSelectableByMouse);

    const auto buttons = about->findChildren<QAbstractButton*>();
    // With exactly one button, buttons[0] below is certain to be CLOSE.
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("CLOSE"));
    EXPECT_EQ(vandrelCursorContextOf(buttons[0]), VandrelCursorContext::interactive);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers the key before it returns and needs no keyboard focus, so the result
    // can be checked straight away.
    QCoreApplication::sendEvent(about, &escape);
    EXPECT_FALSE(about->isVisible());
    EXPECT_EQ(about->result(), QDialog::Rejected);

    // Opening again relies on the sheet surviving its rejection; the button pointer found earlier
    // is still used.
    about->open();
    buttons[0]->click();
    EXPECT_FALSE(about->isVisible());
}

} // namespace
} // namespace kr
