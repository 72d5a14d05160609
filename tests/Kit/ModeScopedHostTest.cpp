/*
 * Checks when a host drops its content and builds it anew as the stored "uiMode" value changes.
 * The factory counts its calls and puts the current mode's raw name in a line edit, so the text
 * shows under which look the content was built and the counter shows how often.
 */
#include "Kit/ModeScopedHost.h"

#include "Platform/Qt/QtMainQueue.h"
#include "State/UIPrefKey.h"
#include "Views/QtTestApp.h"
#include "support/ScopedDefaults.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <memory>

namespace kr {
namespace {

class ModeScopedHostTest : public testing::Test {
protected:
    ModeScopedHostTest() { MainQueue::install(&queue); }
    // This body runs before the members are destroyed, so the queue is uninstalled while it still
    // exists.
    ~ModeScopedHostTest() override { MainQueue::install(nullptr); }

    static std::unique_ptr<ModeScopedHost> host(int& builds) {
        return std::make_unique<ModeScopedHost>([&builds] {
            ++builds;
            return new QLineEdit(QString::fromUtf8(rawValue(UIPrefKey::currentMode())));
        });
    }
    static QLineEdit* edit(const ModeScopedHost& h) { return static_cast<QLineEdit*>(h.content()); }
    void setLook(const char* raw) {
        scoped.defaults().set("uiMode", std::string(raw));
        // Carries out deletions posted with deleteLater, which would otherwise wait for an event
        // loop that these tests do not run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QApplication& app = test::qtApp();
    QtMainQueue queue;
    test::ScopedDefaults scoped;
};

TEST_F(ModeScopedHostTest, ContentStartsAfreshOnEveryChangeOfLook) {
    int builds = 0;
    auto scope = host(builds);
    EXPECT_EQ(scope->mode(), UIMode::korvalin);
    edit(*scope)->setText("typed by the user");
    QPointer<QWidget> first = scope->content();

    setLook("legacy");
    EXPECT_TRUE(first.isNull()) << "the old content is gone with its state";
    EXPECT_EQ(edit(*scope)->text(), "legacy") << "built after the look changed";
    setLook("korvalin");
    EXPECT_EQ(edit(*scope)->text(), "korvalin") << "initial state, not what was typed";
    EXPECT_EQ(builds, 3);
}

TEST_F(ModeScopedHostTest, AWriteThatKeepsTheLookRebuildsNothing) {
    int builds = 0;
    auto scope = host(builds);
    edit(*scope)->setText("kept");
    // The match is exact: neither "classic" nor "Legacy" with its capital leaves korvalin.
    for (const char* same : {"korvalin", "classic", "Legacy"})
        setLook(same);
    EXPECT_EQ(edit(*scope)->text(), "kept");
    EXPECT_EQ(builds, 1);
}

TEST_F(ModeScopedHostTest, ADirectWriteReachesEveryHost) {
    int builds = 0;
    auto a = host(builds);
    auto b = host(builds);
    scoped.defaults().setJSON("uiMode", "legacy");
    EXPECT_EQ(a->mode(), UIMode::legacy);
    EXPECT_EQ(b->mode(), UIMode::legacy);
    // Two hosts, each built once at the start and once after the write.
    EXPECT_EQ(builds, 4);
}

} // namespace
} // namespace kr
