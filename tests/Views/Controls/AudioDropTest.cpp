/*
 * Checks what happens when files are dragged and dropped onto a widget: which names count as
 * audio, which tracks receive the imports and what is printed. The fixture holds the looper's
 * state, a main queue run by hand and a temporary folder. Its drop() sends a drag and then a drop
 * to a DropTarget, which passes the mime data to AudioDrop. The posted work then runs on the
 * queue, and the tests read the tapes, the transport and the captured output.
 */
#include "Views/Controls/AudioDrop.h"

#include "Platform/Queues/ManualMainQueue.h"
#include "State/Actions.h"
#include "Views/QtTestApp.h"
#include "support/AudioFileFixtures.h"
#include "support/TempDir.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>
#include <optional>

namespace kr {
namespace {

namespace fs = std::filesystem;

// The tape and the audio files share this rate, so a file of 100 frames ends at frame 100 on the
// tape.
constexpr double kRate = 8000;
constexpr int64_t kTapeLength = 8000;

// A widget that hands what is dropped on it to AudioDrop, as the windows do.
class DropTarget final : public QWidget {
public:
    // Qt offers a drag only to a widget that accepts drops; without this, drop() would report the
    // drag as refused.
    explicit DropTarget(Actions* actions) : actions_(actions) { setAcceptDrops(true); }

    std::optional<bool> taken;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (AudioDrop::carriesFiles(*event->mimeData())) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        taken = AudioDrop::handle(*event->mimeData(), event->modifiers(), actions_);
        if (*taken) event->acceptProposedAction();
    }

private:
    Actions* actions_;
};

QUrl fileURL(const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// A looper without an engine, a drop target on the offscreen platform and the
// main queue the imports are posted to.
class AudioDropTest : public testing::Test {
protected:
    AudioDropTest() {
        test::qtApp();
        MainQueue::install(&queue);
        // Slot 0 gets one second of tape, 8000 frames at 8000 per second. The other slots get none
        // here, so ask writeEnd() about them only after an import onto them.
        slots.install(0, std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{kTapeLength}));
        fs::create_directory(folder_ / "a folder");
        test::writeFile(folder_ / "notes.txt", "set list\n");
    }
    // Takes the queue out while it still exists: the members are destroyed after this body.
    ~AudioDropTest() override { MainQueue::install(nullptr); }

    fs::path audioFile(const std::string& name, int64_t frames) {
        const fs::path path = folder_ / name;
        // Two floats per frame, all 0.25, so the sum at a point tells how many files were layered
        // there.
        EXPECT_TRUE(test::writeAudioFile(path, test::kFloatWAV, int(kRate), 2,
                                         std::vector<float>(2 * frames, 0.25f)));
        return path;
    }

    // Drags the URLs onto the widget and drops them there when it accepts
    // the drag; runs what the drop posted. Nothing when the drag is refused.
    std::optional<bool> drop(const QList<QUrl>& urls, Qt::KeyboardModifiers modifiers = {}) {
        QMimeData data;
        data.setUrls(urls);
        DropTarget target(&actions);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(&target, &enter);
        if (!enter.isAccepted()) return std::nullopt;
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        // The capture spans the drop and the queued work, so lines printed by either end up in
        // `printed`.
        testing::internal::CaptureStdout();
        QCoreApplication::sendEvent(&target, &event);
        queue.runDue();
        printed = testing::internal::GetCapturedStdout();
        return target.taken;
    }

    int64_t writeEnd(int64_t slot) const { return slots.tape(slot)->writeEnd(); }

    test::TempDir folder_;
    ManualMainQueue queue;
    TransportState transport{kTapeLength, kRate};
    TapeSlots slots;
    Actions actions{transport, slots, TapeSlots::kSlotCapacity};
    std::string printed;
};

TEST_F(AudioDropTest, AcceptsTheEightExtensionsInAnyCase) {
    for (const char* name : {"a.wav", "a.WAV", "a.aif", "a.AIFF", "a.mp3", "a.m4a", "a.Flac",
                             "a.ogg", "a.caf", "/x/y/take 2.final.wav"})
        EXPECT_TRUE(AudioDrop::isAudioFile(name)) << name;
    // The last extension decides and has to match whole: "a.wav.txt" and "a.wave" fail, and a bare
    // "wav" has no extension.
    for (const char* name : {"a.txt", "a.wave", "a", "wav", "a.wav.txt", "a.opus", "folder/"})
        EXPECT_FALSE(AudioDrop::isAudioFile(name)) << name;
}

TEST_F(AudioDropTest, OneFileGoesOntoTheActiveTrackAndSeveralOntoConsecutiveTracks) {
    const fs::path one = audioFile("one.WAV", 100);
    EXPECT_EQ(drop({fileURL(one)}), true);
    EXPECT_EQ(printed, "Imported 100 samples from one.WAV\n");
    EXPECT_EQ(writeEnd(0), 100);
    EXPECT_EQ(transport.trackCount, 2);
    EXPECT_EQ(transport.activeTrack, 1);

    // The other files of the drop are skipped.
    const fs::path two = audioFile("two.flac.wav", 200);
    const fs::path three = audioFile("three.wav", 300);
    // Track 1 became active after the first drop, so two.flac.wav lands there and three.wav on
    // track 2. The text file between them uses up no track.
    EXPECT_EQ(drop({fileURL(two), fileURL(folder_ / "notes.txt"), fileURL(three)}), true);
    EXPECT_EQ(printed, "Imported 200 samples from two.flac.wav\n"
                       "Imported 300 samples from three.wav\n");
    EXPECT_EQ(writeEnd(1), 200);
    EXPECT_EQ(writeEnd(2), 300);
    EXPECT_EQ(transport.trackCount, 4);
}

TEST_F(AudioDropTest, AFileWhoseNameIsNotUtf8IsImportedByItsBytes) {
    // A lone 0xE9 byte is not valid UTF-8, so fileURL(), which goes through a QString, would lose
    // it. The URL is therefore built from the raw bytes, with the slashes left unencoded.
    const fs::path latin1 = audioFile("D\xE9mo.wav", 100);
    // As a file manager sends it: the bytes percent-encoded.
    const QUrl url = QUrl::fromEncoded(
        "file://" + QByteArray::fromStdString(latin1.string()).toPercentEncoding("/"));
    EXPECT_EQ(drop({url}), true);
    EXPECT_EQ(printed, "Imported 100 samples from D\xE9mo.wav\n");
    EXPECT_EQ(writeEnd(0), 100);
}

TEST_F(AudioDropTest, ShiftLayersEveryFileOntoTheActiveTrack) {
    const fs::path one = audioFile("one.wav", 100);
    const fs::path two = audioFile("two.wav", 200);
    for (const auto& urls : {QList<QUrl>{fileURL(one)}, QList<QUrl>{fileURL(one), fileURL(two)}}) {
        EXPECT_EQ(drop(urls, Qt::ShiftModifier), true);
        EXPECT_EQ(transport.trackCount, 1);
    }
    EXPECT_EQ(printed, "Layered 100 samples from one.wav\nLayered 200 samples from two.wav\n");
    EXPECT_EQ(writeEnd(0), 200);
    // one.wav was layered twice and two.wav once: 3 × 0.25 = 0.75 at frame 0. By frame 150
    // one.wav, 100 frames long, has ended and two.wav's 0.25 is left. The index is doubled because
    // the samples are interleaved in stereo.
    EXPECT_EQ(slots.tape(0)->sample(0), 0.75f);
    EXPECT_EQ(slots.tape(0)->sample(2 * 150), 0.25f);
}

TEST_F(AudioDropTest, AFolderOrATextFileIsTakenButNothingIsImported) {
    for (const auto& urls : {QList<QUrl>{fileURL(folder_ / "a folder")},
                             QList<QUrl>{fileURL(folder_ / "notes.txt")}}) {
        EXPECT_EQ(drop(urls), true);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(queue.pending(), 0u);
    }
    EXPECT_EQ(writeEnd(0), 0);
    EXPECT_EQ(transport.trackCount, 1);
}

TEST_F(AudioDropTest, ADropWithoutLocalFilesIsNotTaken) {
    QMimeData text;
    text.setText("one.wav");
    QMimeData web;
    web.setUrls({QUrl("https://example.org/one.wav")});
    for (const QMimeData* data : {&text, &web}) {
        EXPECT_FALSE(AudioDrop::carriesFiles(*data));
        EXPECT_FALSE(AudioDrop::handle(*data, Qt::NoModifier, &actions));
    }
    EXPECT_EQ(drop({QUrl("https://example.org/one.wav")}), std::nullopt) << "the drag is refused";
    EXPECT_EQ(queue.pending(), 0u);
}

TEST_F(AudioDropTest, WithoutAControllerTheDropIsTakenAndNothingHappens) {
    QMimeData data;
    data.setUrls({fileURL(audioFile("one.wav", 100))});
    // The queue is not run here, so an import that had been posted would still be pending.
    EXPECT_TRUE(AudioDrop::handle(data, Qt::NoModifier, nullptr));
    EXPECT_EQ(queue.pending(), 0u);
}

} // namespace
} // namespace kr
