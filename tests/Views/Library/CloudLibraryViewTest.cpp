/*
 * Runs the library panel over a real CloudLibrary that scans files in a temporary home folder,
 * with timers on a queue the tests advance by hand. A typical test lays out files, opens the
 * panel, waits with settle() until the scan has been handed over, then clicks buttons or rows and
 * checks tabs, imports, downloads, widgets or pixels. Downloads are steered by held_ together with
 * the files on disk. The filter table needs none of this and calls the content's filter function
 * directly.
 */
#include "Views/Library/CloudLibraryView.h"

#include "Kit/RenderToImage.h"
#include "Library/CloudLibrary.h"
#include "Library/SessionSnapshots.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "SnapshotsProbe.h"
#include "State/UIPrefKey.h"
#include "Theme/VX.h"
#include "Views/Library/CloudClipRow.h"
#include "Views/Library/CloudClipsContent.h"
#include "Views/Library/KitButton.h"
#include "Views/Library/LibraryFolderView.h"
#include "Views/Library/SessionSnapshotList.h"
#include "Views/ViewsApp.h"
#include "support/AudioFileFixtures.h"
#include "support/Eventually.h"
#include "support/LooperRig.h"
#include "support/Pixels.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {

namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;
using testing::ElementsAre;

std::vector<std::string> titles(const std::vector<CloudClip>& clips) {
    std::vector<std::string> out;
    for (const CloudClip& clip : clips)
        out.push_back(clip.title);
    return out;
}

TEST(CloudClipsFilterTest, FilterTable) {
    const std::vector<CloudClip> clips = {
        {.id = "1", .title = "Morning take", .app = "nimbra"},
        {.id = "2", .title = "Take two", .app = "sessions"},
        {.id = "3", .title = "café", .app = "nimbra"},
        {.id = "4", .title = "", .app = "loops"},
        {.id = "5", .title = "cafe", .app = "sessions"},
    };
    // The filter is a substring match on title or app that ignores case and keeps the clips'
    // order. It is not trimmed: " take" finds "Morning take" but not "Take two". Accents count, so
    // é leaves out "cafe", and LOOPS finds the untitled clip through its app.
    const struct {
        const char* filter;
        std::vector<std::string> shown;
    } cases[] = {
        {"", {"Morning take", "Take two", "café", "", "cafe"}},
        {"NIMBRA", {"Morning take", "café"}},
        {" take", {"Morning take"}},
        {"TAKE", {"Morning take", "Take two"}},
        {"é", {"café"}},
        {"LOOPS", {""}},
        {"nothing", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(titles(CloudClipsContent::visible(clips, QString::fromUtf8(c.filter))), c.shown)
            << c.filter;
    // Any length or script.
    EXPECT_TRUE(CloudClipsContent::visible(clips, QString(5000, QChar(0x0416))).empty());
    EXPECT_TRUE(CloudClipsContent::visible(clips, QString::fromUtf8("\xF0\x9F\x8E\xB8")).empty());
}

// A panel over a real library in a home folder of its own, timers on a manual queue.
class CloudLibraryViewTest : public testing::Test {
protected:
    CloudLibraryViewTest() {
        MainQueue::install(&queue_);
        // Scans are counted by the values lastScan publishes; subscribing alone must not count, as
        // the tab test expects 0 before the first scan.
        scans_ = library_.lastScan().subscribe([this](const auto&) { ++scanCount_; });
    }
    ~CloudLibraryViewTest() override {
        // The panel goes first, while the main queue is still installed. Left to the members' own
        // destruction, it would go after the queue had been uninstalled.
        panel_.reset();
        MainQueue::install(nullptr);
    }

    fs::path recordings() const {
        return home_ / "Library/Mobile Documents" /
               (std::string(CloudLibrary::kContainerPrefix) + "nimbra") / "Documents/Recordings";
    }
    // A local and an evicted recording of the nimbra app.
    void recordingsOnDisk() {
        fs::create_directories(recordings());
        EXPECT_TRUE(test::writeAudioFile(recordings() / "local.wav", test::kPCM16WAV, 8000, 2,
                                         test::ramp(400)));
        // An evicted iCloud file leaves a hidden placeholder, a dot before its name and .icloud
        // after it. evicted.wav itself is missing until a test copies it in, which plays the part
        // of the finished download.
        writeFile(recordings() / ".evicted.wav.icloud", "");
        // Each id is the file's name without its extension, and customName becomes the title the
        // rows are looked up by.
        writeFile(recordings() / "index.json",
                  R"([{"id":"local","customName":"Local take","createdAt":"2025-03-02T10:00:00Z"},
                      {"id":"evicted","customName":"Cloud take","createdAt":"2025-03-01T10:00:00Z"}])");
    }

    // Call it before the helpers below, which all read panel_. tabbed = false passes no store,
    // which gives the layout with clips alone. A second call builds the new panel before it
    // destroys the old one, and references and row pointers from the old one are dead afterwards.
    CloudLibraryView& open(bool tabbed = true, Actions* actions = nullptr) {
        panel_ = std::make_unique<CloudLibraryView>(library_, actions, tabbed ? &store_ : nullptr);
        panel_->resize(300, 500);
        panel_->show();
        return *panel_;
    }
    QAbstractButton* anyButton(const QString& text) {
        for (QAbstractButton* button : panel_->findChildren<QAbstractButton*>())
            if (button->text() == text && button->isVisibleTo(panel_.get())) return button;
        return nullptr;
    }
    // Also null when a button with this text exists but is no KitButton; anyButton() finds those.
    KitButton* button(const QString& text) { return dynamic_cast<KitButton*>(anyButton(text)); }
    CloudClipsContent* clips() { return dynamic_cast<CloudClipsContent*>(panel_->content()); }
    // Rows are reused for other clips, so a row is found by the clip it holds now, and hidden ones
    // are skipped. After scrolling, look a row up again instead of trusting an old pointer.
    CloudClipRow* row(const std::string& title) {
        for (QWidget* child : panel_->findChildren<QWidget*>())
            if (auto* row = dynamic_cast<CloudClipRow*>(child);
                row && row->isVisibleTo(panel_.get()) && row->clip().title == title)
                return row;
        return nullptr;
    }
    QString emptyText() {
        for (QLabel* label : clips()->findChildren<QLabel*>())
            if (label->isVisibleTo(clips()) && label->alignment() == Qt::AlignCenter)
                return label->text();
        return {};
    }
    // Waits until the scans under way have handed their list over.
    void settle() {
        EXPECT_TRUE(test::eventuallyOnMain(queue_, [&] { return !library_.isScanning(); }));
    }
    static void doubleClick(QWidget& widget) {
        QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(2, 2),
                          widget.mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&widget, &twice);
    }

    QApplication& app_ = test::viewsApp();
    // Order matters from here on: members are destroyed in reverse, so the queue, the home folder
    // and held_ outlive library_, and library_ outlives the subscription and the panel.
    ManualMainQueue queue_;
    test::ScopedDefaults defaults_;
    TempDir home_;
    // HOME points to the temporary folder before library_ is built and until after it is gone.
    test::ScopedEnv homeVariable_{"HOME", home_.path().string()};
    TempDir storeFolder_;
    SessionSnapshots store_{storeFolder_.path(), [](std::function<void()>) {}};
    // Downloads poll without sleeping, and wait while held.
    std::atomic<bool> held_{false};
    CloudLibrary library_{CloudLibrary::Polling{
        .fileExists = [](const fs::path& file) { return fs::exists(file); },
        .pause = [this] { test::eventually([&] { return !held_.load(); }); }}};
    int scanCount_ = 0;
    Subscription scans_;
    std::unique_ptr<CloudLibraryView> panel_;
};

TEST_F(CloudLibraryViewTest, KorvalinTabScansAtOnceThenEvery15Seconds) {
    CloudLibraryView& panel = open();
    EXPECT_EQ(panel.libraryTab(), 0);
    EXPECT_TRUE(button("COLLECTIONS")->isActive());
    // 20 seconds is longer than the 15-second period, so a timer running on this tab would show.
    queue_.advance(std::chrono::seconds(20));
    EXPECT_EQ(scanCount_, 0); // no periodic scan on COLLECTIONS

    button("KORVALIN")->click();
    settle();
    EXPECT_EQ(scanCount_, 1);
    queue_.advance(std::chrono::seconds(15));
    settle();
    EXPECT_EQ(scanCount_, 2);
    button("FOLDERS")->click();
    // Three periods pass with no new scan, so leaving the tab stops the timer; coming back scans
    // at once.
    queue_.advance(std::chrono::seconds(45));
    EXPECT_EQ(scanCount_, 2);
    EXPECT_TRUE(dynamic_cast<LibraryFolderView*>(panel.content()));
    button("KORVALIN")->click();
    settle();
    EXPECT_EQ(scanCount_, 3);
    anyButton("RESCAN")->click();
    settle();
    EXPECT_EQ(scanCount_, 4);
    panel.hide(); // the window closes
    queue_.advance(std::chrono::seconds(45));
    EXPECT_EQ(scanCount_, 4);
    // An index past the last tab falls back to the folders view.
    panel.setLibraryTab(7);
    EXPECT_TRUE(dynamic_cast<LibraryFolderView*>(panel.content()));
}

TEST_F(CloudLibraryViewTest, DoubleClickImportsLocalClipsAndEvictedOnesOnceDownloaded) {
    recordingsOnDisk();
    test::LooperRig rig;
    // The rig starts with one track and each import adds one, so this counts imports.
    const auto imports = [&] { return rig.transport.trackCount - 1; };
    open(true, &rig.actions).setLibraryTab(1);
    settle();
    ASSERT_TRUE(row("Local take"));
    doubleClick(*row("Local take"));
    EXPECT_EQ(imports(), 1);

    // The evicted clip: a download that fails imports nothing.
    doubleClick(*row("Cloud take"));
    // The flag is set by the double-click itself. With held_ false the polls don't wait,
    // evicted.wav never appears, and the download gives up.
    EXPECT_TRUE(row("Cloud take")->clip().downloading);
    ASSERT_TRUE(
        test::eventuallyOnMain(queue_, [&] { return !row("Cloud take")->clip().downloading; }));
    EXPECT_EQ(imports(), 1);

    // Holding the polls keeps the download open while a second request arrives. The file is copied
    // before the release, so a later poll finds it. Both requests then import: 1 + 2 = 3.
    held_ = true;
    doubleClick(*row("Cloud take"));
    doubleClick(*row("Cloud take")); // a second request while the first runs
    fs::copy_file(recordings() / "local.wav", recordings() / "evicted.wav");
    held_ = false;
    ASSERT_TRUE(test::eventuallyOnMain(queue_, [&] { return imports() == 3; }));
    EXPECT_FALSE(row("Cloud take")->clip().downloading);
    EXPECT_TRUE(row("Cloud take")->clip().isDownloaded);
}

TEST_F(CloudLibraryViewTest, WithoutActionsDoubleClickDoesNothingButTheArrowDownloads) {
    recordingsOnDisk();
    open(false);
    settle();
    ASSERT_TRUE(row("Cloud take"));
    doubleClick(*row("Cloud take"));
    EXPECT_FALSE(row("Cloud take")->clip().downloading);
    QAbstractButton* arrow = nullptr;
    for (QAbstractButton* button : row("Cloud take")->findChildren<QAbstractButton*>())
        if (button->text() == "↓") arrow = button;
    ASSERT_TRUE(arrow);
    held_ = true;
    arrow->click();
    EXPECT_TRUE(row("Cloud take")->clip().downloading);
    fs::copy_file(recordings() / "local.wav", recordings() / "evicted.wav");
    held_ = false;
    ASSERT_TRUE(
        test::eventuallyOnMain(queue_, [&] { return row("Cloud take")->clip().isDownloaded; }));
}

TEST_F(CloudLibraryViewTest, EmptyStatesAndTheFilter) {
    CloudLibraryView& panel = open(false);
    settle();
    const QString noClips = "No synced clips found under ~/Library/Mobile Documents.\n"
                            "Record something in nimbra and let iCloud sync.";
    EXPECT_EQ(emptyText(), noClips);
    // With no clips at all the message stays the same whatever the filter is; once clips exist,
    // the message quotes the filter with its leading space.
    clips()->setFilter(" x");
    EXPECT_EQ(emptyText(), noClips);
    recordingsOnDisk();
    library_.scan();
    settle();
    EXPECT_EQ(emptyText(), "No clips match \" x\".");
    CloudClipRow* kept = nullptr;
    clips()->setFilter("LOCAL");
    kept = row("Local take");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(row("Cloud take"));
    library_.scan();
    settle();
    EXPECT_EQ(row("Local take"), kept); // rows keep their widgets across rescans
    EXPECT_EQ(panel.filter(), "LOCAL");
}

TEST_F(CloudLibraryViewTest, HeaderButtonsAndABusyStore) {
    CloudLibraryView& panel = open();
    defaults_.defaults().set("showLibraryPanel", true);
    button("蔵")->click();
    EXPECT_EQ(defaults_.defaults().get<bool>("showLibraryPanel"), false);
    EXPECT_EQ(button("蔵")->toolTip(), "Collapse library");
    EXPECT_EQ(button("+")->size(), QSize(28, 28));
    EXPECT_EQ(button("+")->toolTip(), "Keep this session, then start a new one");

    auto* loop = panel.findChild<QCheckBox*>();
    ASSERT_TRUE(loop);
    EXPECT_FALSE(loop->isChecked());
    auto* list = dynamic_cast<SessionSnapshotList*>(panel.content());
    ASSERT_TRUE(list && list->player());
    EXPECT_FALSE(list->player()->looping());
    // One click must both store the preference and reach the player that already exists.
    loop->click();
    EXPECT_EQ(defaults_.defaults().get<bool>("library.previewLoop"), true);
    EXPECT_TRUE(list->player()->looping());

    SessionSnapshotsProbe::setBusy(store_, true);
    for (const char* name : {"KORVALIN", "+", "蔵"})
        EXPECT_FALSE(button(name)->isEnabled()) << name;
    // In Qt click() on a disabled button does nothing, so the tab stays at 0 until the store is
    // free.
    button("KORVALIN")->click();
    EXPECT_EQ(panel.libraryTab(), 0);
    SessionSnapshotsProbe::setBusy(store_, false);
    button("KORVALIN")->click();
    EXPECT_EQ(panel.libraryTab(), 1);

    const QImage image = renderToImage(panel, {300, 500});
    // The active tab's fill under KORVALIN, the kit background beside the tabs.
    const QRect tab = button("KORVALIN")->geometry();
    EXPECT_TRUE(test::near(image.pixelColor(tab.center()), VX::withOpacity(VX::accent, 0.85), 40));
    EXPECT_TRUE(test::near(image.pixelColor(295, tab.center().y()), VX::bg));
}

TEST_F(CloudLibraryViewTest, RowsAreMadeForTheViewAndReusedOnScroll) {
    const fs::path takes = home_ / "Library/Mobile Documents/com~apple~CloudDocs/korvalin/takes";
    fs::create_directories(takes);
    for (int take = 0; take < 1000; ++take)
        writeFile(takes / ("take " + std::to_string(take) + ".wav"), "");
    CloudLibraryView& panel = open(false);
    settle();
    ASSERT_EQ(library_.clips().get().size(), 1000u);
    QCoreApplication::processEvents();
    const auto rows = [&] {
        int count = 0;
        // Hidden rows count too, so this is the number of row widgets alive, not of rows in view.
        for (QWidget* child : panel.findChildren<QWidget*>())
            count += dynamic_cast<CloudClipRow*>(child) != nullptr;
        return count;
    };
    // The view holds some 15 rows; with a screenful either side far fewer
    // rows are made than there are clips.
    const std::string firstTitle = library_.clips().get().front().title;
    ASSERT_TRUE(row(firstTitle));
    EXPECT_LT(rows(), 50);
    auto* bar = clips()->findChild<QScrollArea*>()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    // In the middle there is a screenful of rows on both sides of the view, more than at the top,
    // so this is the count that later scrolling must not exceed.
    const int made = rows();
    EXPECT_LT(made, 100);
    bar->setValue(bar->maximum());
    EXPECT_TRUE(row(library_.clips().get().back().title));
    EXPECT_FALSE(row(firstTitle));
    EXPECT_EQ(rows(), made); // reused, none made

    // A rescan that drops one clip in view leaves the other rows as they were.
    bar->setValue(0);
    const std::string secondTitle = library_.clips().get()[1].title;
    CloudClipRow* second = row(secondTitle);
    // These files have no index beside them, so the title is the file name without .wav.
    fs::remove(takes / (firstTitle + ".wav"));
    library_.scan();
    settle();
    EXPECT_FALSE(row(firstTitle));
    // The second clip moved up by one but kept its widget: rows follow their clip, not their
    // position.
    EXPECT_EQ(row(secondTitle), second);
    EXPECT_EQ(rows(), made);
}

TEST_F(CloudLibraryViewTest, TheGapsAndTheFreeWellShowThePanelsColour) {
    recordingsOnDisk();
    for (const UIMode mode : {UIMode::korvalin, UIMode::legacy}) {
        defaults_.defaults().set(UIPrefKey::kUIMode, std::string(rawValue(mode)));
        CloudLibraryView& panel = open(false);
        settle();
        const QColor panelColour =
            mode == UIMode::legacy ? QColor::fromRgbF(0.05f, 0.055f, 0.08f) : VX::bg;
        const QImage image = renderToImage(panel, {300, 500});
        CloudClipRow* top = row("Local take");
        ASSERT_TRUE(top);
        // y = height() is the first pixel below the row, so +1 lies in the gap and +200 well past
        // the second and last row.
        const QPoint corner = top->mapTo(&panel, QPoint(top->width() / 2, top->height()));
        // The gap under the first row, and the free well far below the rows.
        for (const QPoint at : {corner + QPoint(0, 1), corner + QPoint(0, 200)})
            EXPECT_TRUE(test::near(image.pixelColor(at), panelColour, 2))
                << rawValue(mode) << " " << at.y() << " "
                << image.pixelColor(at).name().toStdString();
    }
}

TEST_F(CloudLibraryViewTest, ClipsOnlyLayoutHasItsTitleAndNoTabs) {
    recordingsOnDisk();
    for (const UIMode mode : {UIMode::korvalin, UIMode::legacy}) {
        defaults_.defaults().set(UIPrefKey::kUIMode, std::string(rawValue(mode)));
        CloudLibraryView& panel = open(false);
        // Without a store there are no tabs, and the title stands in the panel instead. Neither
        // depends on the scan, hence no settle() here.
        EXPECT_FALSE(button("COLLECTIONS"));
        bool titled = false;
        for (QLabel* label : panel.findChildren<QLabel*>())
            titled |= label->text() == "Library";
        EXPECT_TRUE(titled);
    }
}

} // namespace
} // namespace kr
