/*
 * Covers the release notes from the version comparison up to the dialog. The store compares the
 * version kept in the defaults with the running one at construction and either holds a pending
 * release or holds none; the view lays out one release; the presenter shows the pending release
 * over a window while it is ready and has the store mark it seen when the user closes it. The
 * fixtures build on each other, so the presenter tests use the same file-backed defaults as the
 * store tests and can check what closing the sheet recorded.
 */
#include "Kit/KorvalinReleases.h"
#include "Kit/RenderToImage.h"
#include "Kit/VXToolButton.h"
#include "Kit/VXWhatsNewPresenter.h"
#include "Kit/VXWhatsNewStore.h"
#include "Kit/VXWhatsNewView.h"
#include "Theme/VX.h"
#include "Views/QtTestApp.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>

namespace kr {
namespace {

using VXWhatsNew::Release;

Release release(std::string version, std::string headline = "") {
    Release notes;
    notes.version = std::move(version);
    notes.headline = std::move(headline);
    return notes;
}

TEST(WhatsNewVersionTest, IsOlderComparesPieceByPiece) {
    struct Case {
        const char *a, *b;
        bool older;
    };
    // A missing piece counts as 0, so "1.0" and "1.0.0" are equal and neither is older. An empty
    // piece is skipped instead: "1..2" equals "1.2", whereas a 0 in the gap would make it 1.0.2
    // and older. A sign is read as part of the number, so -1 is below 0 and +2 is above 1.
    const Case cases[] = {
        {"1.9", "1.10", true},
        {"1.10", "1.9", false},
        {"1.0", "1.0.0", false},
        {"1.0.0", "1.0", false},
        {"2", "1.9.9", false},
        {"1.9.9", "2", true},
        {"1.0.0-beta", "1.0.0", false}, // the suffixed piece counts as 0
        {"1.0.0-beta", "1.0.1", true},
        {"1..2", "1.2", false},
        {"1.2", "1..2", false},
        {"1..2", "1.3", true},
        {"", "", false},
        {"", "0.0.1", true},
        {"-1", "0", true},
        {"+2", "1", false},
        {"x.y", "0.1", true},
        {"99999999999999999999", "1", true}, // overflow: 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(VXWhatsNew::isOlder(c.a, c.b), c.older) << c.a << " vs " << c.b;
}

TEST(WhatsNewVersionTest, TheBuiltInReleaseIsTheRunningVersion) {
    // The number is spelled out here, so a version bump has to change this line and the built-in
    // release together.
    EXPECT_EQ(VXWhatsNew::currentVersion(), "1.1.0");
    EXPECT_EQ(KorvalinReleases::current().version, VXWhatsNew::currentVersion());
    EXPECT_FALSE(KorvalinReleases::current().link) << "no link row for this release";
}

// A store over defaults in a file; the file is removed after the stored key is
// set, so whether the store wrote anything shows as whether the file is back.
class WhatsNewStoreTest : public testing::Test {
protected:
    std::unique_ptr<VXWhatsNewStore> make(std::optional<std::string> stored, bool configPresent,
                                          std::string current,
                                          std::vector<Release> releases = {release("1.1.0")}) {
        // Without a stored value the key is left as it is, not cleared. A second call can
        // therefore play the next launch with what the first store wrote.
        if (stored) defaults.set(VXWhatsNewStore::kKey, *stored);
        // This has to come after set(), which may write the file. The defaults still give the
        // stored value once the file is gone, as the "same version" case needs.
        std::filesystem::remove(file);
        // Plays an installation that has a configuration but no stored key. A stored key wins over
        // it: "same version" has both, and 1.0.0 from here would have made the notes pending.
        auto existingInstall = [configPresent]() -> std::optional<std::string> {
            if (configPresent) return "1.0.0";
            return std::nullopt;
        };
        return std::make_unique<VXWhatsNewStore>(releases, defaults, std::move(current),
                                                 existingInstall);
    }
    bool wrote() const { return std::filesystem::exists(file); }
    std::optional<std::string> key() const {
        return defaults.get<std::string>(VXWhatsNewStore::kKey);
    }

    // The order of these members matters: file is built from folder and defaults from file, and on
    // destruction the defaults go before the folder is removed.
    test::TempDir folder;
    std::filesystem::path file = folder / "defaults.json";
    UserDefaults defaults{file};
};

TEST_F(WhatsNewStoreTest, DecidesAtLaunch) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool configPresent;
        std::string current;
        std::optional<std::string> pending;
        std::optional<std::string> written; // none: nothing written
    };
    // The stored version is compared with the running one, not with the release: 1.1.0 stored and
    // 1.2.0 running makes the 1.1.0 notes pending. While notes are pending nothing is written.
    // With no notes to show, as for 1.0.0 stored and 1.0.5 running when the one release is 1.1.0,
    // the running version is recorded at once. "garbage" counts as 0, so it is older than 1.1.0
    // but not older than "0".
    const Case cases[] = {
        {"fresh install", std::nullopt, false, "1.1.0", std::nullopt, "1.1.0"},
        {"existing install", std::nullopt, true, "1.1.0", "1.1.0", std::nullopt},
        {"same version", "1.1.0", true, "1.1.0", std::nullopt, std::nullopt},
        {"downgrade", "1.2.0", false, "1.1.0", std::nullopt, std::nullopt},
        {"newer than every release", "1.1.0", false, "1.2.0", "1.1.0", std::nullopt},
        {"no release up to the running one", "1.0.0", false, "1.0.5", std::nullopt, "1.0.5"},
        {"unparsable stored version", "garbage", false, "1.1.0", "1.1.0", std::nullopt},
        {"running version unknown", "garbage", false, "0", std::nullopt, std::nullopt},
        {"first launch, version unknown", std::nullopt, false, "0", std::nullopt, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one defaults object, so the key of the case before has to go. If this
        // writes the file, make() removes it again before the store is built.
        defaults.remove(VXWhatsNewStore::kKey);
        auto store = make(c.stored, c.configPresent, c.current);
        const auto& pending = store->pending.get();
        EXPECT_EQ(pending ? std::optional(pending->version) : std::nullopt, c.pending);
        EXPECT_EQ(wrote(), c.written.has_value());
        if (c.written) {
            EXPECT_EQ(key(), c.written);
        }
    }
}

TEST_F(WhatsNewStoreTest, PicksTheNewestReleaseUpToTheRunningVersionFirstOfEquals) {
    // Running 1.1.5 rules out 1.2.0, and 1.1.0 beats 1.0.0. The two 1.1.0 entries tie, and their
    // headlines tell which one was taken.
    auto store = make("1.0.0", false, "1.1.5",
                      {release("1.0.0", "old"), release("1.1.0", "first"),
                       release("1.1.0", "second"), release("1.2.0", "too new")});
    ASSERT_TRUE(store->pending.get());
    EXPECT_EQ(store->pending.get()->headline, "first");
}

TEST_F(WhatsNewStoreTest, MarkSeenRecordsTheVersionOnceAndAgain) {
    auto store = make(std::nullopt, true, "1.1.0");
    int changes = 0;
    auto watch = store->pending.subscribe([&](const auto&) { ++changes; });
    store->markSeen();
    EXPECT_FALSE(store->pending.get());
    EXPECT_EQ(key(), "1.1.0");
    store->markSeen();
    EXPECT_EQ(key(), "1.1.0");
    // Subscribing does not itself call back, and the second markSeen finds pending already empty,
    // so one change is counted.
    EXPECT_EQ(changes, 1);
    // The next launch of the same version shows nothing.
    EXPECT_FALSE(make(std::nullopt, true, "1.1.0")->pending.get());
}

std::vector<QString> labelTexts(const QWidget& root) {
    std::vector<QString> texts;
    for (const QLabel* label : root.findChildren<QLabel*>())
        texts.push_back(label->text());
    return texts;
}

// Compares a label's whole text, so a part of a longer text does not count as shown.
bool showsText(const QWidget& root, const std::string& text) {
    return std::ranges::count(labelTexts(root), QString::fromStdString(text)) > 0;
}

// Returns the first button with exactly this text, or null. Tests use the null to show that a
// button is absent, so a caller that clicks needs to know it is there.
VXToolButton* button(const QWidget& root, const QString& label) {
    for (VXToolButton* b : root.findChildren<VXToolButton*>())
        if (b->text() == label) return b;
    return nullptr;
}

class WhatsNewSheetTest : public testing::Test {
protected:
    QApplication& app = test::qtApp();
};

TEST_F(WhatsNewSheetTest, ShowsTheBuiltInNotesWithoutALinkRow) {
    int dismissed = 0;
    VXWhatsNewView view(KorvalinReleases::current(), "Korvalin", [&] { ++dismissed; });
    const QSize size = view.sizeHint();
    const QImage image = renderToImage(view, size);

    const auto texts = labelTexts(view);
    EXPECT_TRUE(showsText(view, "A clearer pointer. Smoother track merging."));
    for (const auto& item : KorvalinReleases::current().items)
        EXPECT_TRUE(showsText(view, item.text)) << item.text;
    // These counts follow the built-in notes and change with their items.
    EXPECT_EQ(std::ranges::count(texts, "NEW"), 2);
    EXPECT_EQ(std::ranges::count(texts, "FIXED"), 2);
    EXPECT_EQ(button(view, "WATCH \u2192"), nullptr);
    EXPECT_EQ(button(view, "SHARE"), nullptr);

    // Every wrapping text gets the height it needs: none is cut.
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (!label->wordWrap()) continue;
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << label->text().toStdString();
    }

    using test::asPainted;
    using test::near;
    EXPECT_TRUE(near(image.pixelColor(2, 2), asPainted(VX::surface))) << "header";
    EXPECT_TRUE(near(image.pixelColor(2, size.height() - 60), asPainted(VX::bg))) << "sheet";
    // The button's fill is translucent, so the expected colour is blended the same way: the accent
    // at 0.85 over the sheet's background, on a picture of one pixel. The temporary painter ends
    // with its statement, before the pixel is read.
    QImage gotIt(1, 1, QImage::Format_ARGB32_Premultiplied);
    gotIt.fill(VX::bg);
    QPainter(&gotIt).fillRect(0, 0, 1, 1, VX::withOpacity(VX::accent, 0.85));
    // The sample lies 18 + 2 = 20 pixels above the lower edge, just inside the button.
    EXPECT_TRUE(
        near(image.pixelColor(size.width() / 2, size.height() - 18 - 2), gotIt.pixelColor(0, 0)))
        << "GOT IT, active, 18 from the bottom";

    button(view, "GOT IT")->click();
    EXPECT_EQ(dismissed, 1);
}

TEST_F(WhatsNewSheetTest, ALinkShowsItsRowAndShareCopiesIt) {
    Release notes = release("1.2.0", "Links");
    notes.link = "https://example.org/notes?v=1.2.0";
    notes.linkLabel = "WATCH \u2192";
    std::vector<QUrl> opened;
    // The last argument takes the place of opening the address, so the click is recorded and no
    // browser starts. The empty function before it is the dismiss callback, which this test does
    // not need.
    VXWhatsNewView view(notes, "Korvalin", {}, [&](const QUrl& url) { opened.push_back(url); });
    // The picture is dropped; the call is there to give the view its size and layout before sizes
    // and positions are read.
    renderToImage(view, view.sizeHint());

    VXToolButton* link = button(view, "WATCH \u2192");
    VXToolButton* share = button(view, "SHARE");
    ASSERT_NE(link, nullptr);
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->size(), QSize(104, 40));
    EXPECT_EQ(link->y(), share->y()) << "one row";

    // Text left from earlier must not be able to pass for the copied link.
    QGuiApplication::clipboard()->clear();
    share->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://example.org/notes?v=1.2.0");
    link->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://example.org/notes?v=1.2.0"));
}

class WhatsNewPresenterTest : public WhatsNewStoreTest {
protected:
    void SetUp() override {
        window.resize(800, 600);
        window.show();
    }
    // Declared before the window because a QWidget can be made only once the application object
    // exists.
    QApplication& app = test::qtApp();
    QWidget window;
};

TEST_F(WhatsNewPresenterTest, ShowsWhileReadyAndEscapeMarksSeen) {
    // The real notes are passed because the default release of make() has no items, and an item's
    // text is looked up below.
    auto store = make(std::nullopt, true, "1.1.0", {KorvalinReleases::current()});
    VXWhatsNewPresenter presenter(window, *store, "Korvalin");
    EXPECT_EQ(presenter.sheet(), nullptr) << "not ready";

    presenter.setReady(true);
    QDialog* sheet = presenter.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(showsText(*sheet, KorvalinReleases::current().items[0].text));

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the dialog, so the test depends neither on keyboard focus nor on an event
    // loop.
    QCoreApplication::sendEvent(sheet, &escape);
    EXPECT_EQ(presenter.sheet(), nullptr);
    EXPECT_FALSE(store->pending.get());
    EXPECT_EQ(key(), "1.1.0");
}

TEST_F(WhatsNewPresenterTest, GotItMarksSeen) {
    auto store = make(std::nullopt, true, "1.1.0");
    VXWhatsNewPresenter presenter(window, *store, "Korvalin");
    presenter.setReady(true);
    ASSERT_NE(presenter.sheet(), nullptr);
    button(*presenter.sheet(), "GOT IT")->click();
    EXPECT_EQ(presenter.sheet(), nullptr);
    EXPECT_EQ(key(), "1.1.0");
}

TEST_F(WhatsNewPresenterTest, WithdrawnWhenNotReadyAndStaysPending) {
    auto store = make(std::nullopt, true, "1.1.0");
    VXWhatsNewPresenter presenter(window, *store, "Korvalin");
    presenter.setReady(true);
    QPointer<QDialog> first = presenter.sheet();
    ASSERT_TRUE(first);

    presenter.setReady(false);
    EXPECT_EQ(presenter.sheet(), nullptr);
    // The dialog is read after it was withdrawn, so setReady(false) may hide it or post its
    // deletion but must not destroy it on the spot: first would then be null.
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(store->pending.get());
    EXPECT_FALSE(wrote()) << "nothing recorded";

    presenter.setReady(true);
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_TRUE(presenter.sheet()->isVisible()) << "back when ready again";
}

} // namespace
} // namespace kr
