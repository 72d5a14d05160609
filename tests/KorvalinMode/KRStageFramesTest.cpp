#include "Audio/TapeSlots.h"
#include "KorvalinMode/KRStageLayout.h"
#include "KorvalinMode/KRStageModel.h"
#include "State/LooperState.h"
#include "Views/QtTestApp.h"
#include "support/AllocationCounter.h"
#include "support/TestPaths.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace kr {
namespace {

constexpr double kWidth = 480;
constexpr double kHeight = 200;
constexpr int64_t kTape = 96000;
constexpr double kFrame = 1.0 / 60;
// The frames kept in the stage frames folder: every 12th of the script.
constexpr int kEvery = 12;

// The stage as the window draws it, the state changed between frames as the
// looper would change it: a take on track 0, the loop, an overdub on track 1,
// reverse, track 1 switched to side B, and track 2 merged into track 1.
class Session {
public:
    Session() {
        for (int64_t track = 0; track < 4; ++track)
            slots.install(TapeSlots::slotIndex(0, track), tape(track >= 2 ? 0.6f : 0));
        slots.install(TapeSlots::slotIndex(1, 1), tape(0.9f));
        state.tapeSlots = &slots;
        state.tapeLength = kTape;
        state.trackCount = 4;
        state.syncedTrackVols = std::vector<float>(4, 1.0f);
        state.syncedTrackSide = std::vector<int64_t>(4, 0);
        state.latencyMs = 5.3;
    }

    // Plays `frames` frames, the head moving by `step` frames each, writing
    // where it passes while recording; calls each(image) on every frame.
    template <class Each> void play(int frames, int64_t step, Each&& each) {
        for (int n = 0; n < frames; ++n) {
            const int64_t from = state.headPos;
            int64_t to = from + step;
            const int64_t in = state.loopActive ? state.loopIn.get() : 0;
            const int64_t out = state.loopActive ? state.loopOut.get() : kTape;
            if (to >= out) to = in + (to - out);
            if (to < in) to = out - (in - to);
            if (state.isRecording) record(from, to, step);
            state.headPos = to;
            state.peakOutL = static_cast<float>(0.5 + 0.4 * std::sin(t * 7));
            each(frame());
        }
    }

    QImage frame() {
        QImage image(static_cast<int>(kWidth), static_cast<int>(kHeight), QImage::Format_RGB32);
        image.fill(QColor(20, 25, 32));
        QPainter painter(&image);
        const KRStageLayout layout({kWidth, kHeight}, std::max(state.trackCount.get(), int64_t{1}));
        model.render(painter, layout, state, t, 1, false, true, -48);
        t += kFrame;
        return image;
    }

    LooperState state;
    TapeSlots slots;
    KRStageModel model;
    double t = 800000000;

private:
    std::shared_ptr<TapeBuffer> tape(float level) {
        auto made = std::make_shared<TapeBuffer>(48000.0, TapeBuffer::Frames{kTape});
        for (int64_t f = 0; f < kTape && level > 0; ++f) {
            const auto v = static_cast<float>(level * std::sin(f * 0.013) * std::sin(f * 0.0002));
            made->setSample(2 * f, v);
            made->setSample(2 * f + 1, -0.5f * v);
        }
        made->setWriteEnd(level > 0 ? kTape : 0);
        return made;
    }

    // The active track's tape gets a tone added over the frames the head
    // crossed, as an overdub adds to what is there.
    void record(int64_t from, int64_t to, int64_t step) {
        const int64_t track = state.activeTrack;
        const int64_t side = state.syncedTrackSide.get()[static_cast<size_t>(track)];
        auto written = slots.tape(TapeSlots::slotIndex(side, track));
        const int64_t count = std::abs(step);
        for (int64_t k = 0; k < count; ++k) {
            const int64_t f = ((step > 0 ? from + k : from - k) % kTape + kTape) % kTape;
            const auto v = static_cast<float>(0.4 * std::sin(f * 0.05));
            written->setSample(2 * f, written->sample(2 * f) + v);
            written->setSample(2 * f + 1, written->sample(2 * f + 1) + v);
            written->setWriteEnd(std::max(written->writeEnd(), f + 1));
        }
        state.syncedMaxWriteEnd = std::max(state.syncedMaxWriteEnd.get(), written->writeEnd());
        (void)to;
    }
};

// Averaged over 5-pixel blocks, the share of blocks whose mean differs by more
// than level in a channel: with 24, the end-to-end comparison's rule.
double differingBlocks(const QImage& a, const QImage& b, double level) {
    constexpr int kBlock = 5;
    int differing = 0;
    int blocks = 0;
    for (int by = 0; by + kBlock <= a.height(); by += kBlock) {
        for (int bx = 0; bx + kBlock <= a.width(); bx += kBlock) {
            double sums[2][3] = {};
            for (int y = by; y < by + kBlock; ++y) {
                for (int x = bx; x < bx + kBlock; ++x) {
                    const QRgb pa = a.pixel(x, y);
                    const QRgb pb = b.pixel(x, y);
                    sums[0][0] += qRed(pa);
                    sums[0][1] += qGreen(pa);
                    sums[0][2] += qBlue(pa);
                    sums[1][0] += qRed(pb);
                    sums[1][1] += qGreen(pb);
                    sums[1][2] += qBlue(pb);
                }
            }
            bool apart = false;
            for (int c = 0; c < 3; ++c)
                apart = apart || std::abs(sums[0][c] - sums[1][c]) / (kBlock * kBlock) > level;
            differing += apart ? 1 : 0;
            ++blocks;
        }
    }
    return static_cast<double>(differing) / blocks;
}

// The frame as kept in the stage frames folder under name, at most 1 % of its
// blocks apart by more than level, or, with KR_WRITE_STAGE_FRAMES=1, kept
// there anew.
void expectLikeKept(const QImage& image, const std::string& name, int frame, double level) {
    const std::filesystem::path file = std::filesystem::path(test::stageFramesDir()) / name;
    const QString path = QString::fromStdString(file.string());
    if (qEnvironmentVariableIsSet("KR_WRITE_STAGE_FRAMES")) {
        ASSERT_TRUE(image.save(path));
        return;
    }
    const QImage before(path);
    ASSERT_FALSE(before.isNull()) << file;
    EXPECT_LE(differingBlocks(image.convertToFormat(QImage::Format_RGB32),
                              before.convertToFormat(QImage::Format_RGB32), level),
              0.01)
        << "frame " << frame << ", " << file;
}

// Every kept frame of the script as the renderer drew it before lanes kept
// their pictures.
TEST(KRStageFramesTest, AScriptedSessionLooksAsItDidBeforeLanesKeptPictures) {
    test::qtApp();
    Session session;
    LooperState& s = session.state;
    int number = 0;
    const auto check = [&](const QImage& image) {
        if (number++ % kEvery != 0) return;
        expectLikeKept(image, "stage-" + std::to_string(number / kEvery) + ".png", number - 1, 24);
    };

    s.activeTrack = 0;
    s.isPlaying = true;
    s.isRecording = true;
    session.play(48, 1200, check); // a take
    s.isRecording = false;
    s.loopIn = 12000;
    s.loopOut = 60000;
    s.loopActive = true;
    s.loopDivisions = 4;
    session.play(36, 900, check); // the loop plays
    s.activeTrack = 1;
    s.isRecording = true;
    session.play(36, 900, check); // overdub on track 1
    s.isRecording = false;
    s.tapeDir = TapeDirection::reverse;
    session.play(24, -900, check); // reverse
    s.tapeDir = TapeDirection::forward;
    s.syncedTrackSide = std::vector<int64_t>{0, 1, 0, 0};
    session.play(24, 900, check); // track 1 on side B
    s.trackMerge = TrackMergeAnimation{.source = 2, .destination = 1, .started = session.t};
    session.play(24, 900, check); // merging
    s.trackMerge = std::nullopt;
    s.trackCount = 3;
    session.slots.install(TapeSlots::slotIndex(0, 2),
                          session.slots.tape(TapeSlots::slotIndex(0, 3)));
    session.slots.install(TapeSlots::slotIndex(0, 3), nullptr);
    session.play(24, 900, check); // merged
}

// 64 playing tracks of tones, each its own pitch, on thin lanes.
struct SixtyFourTracks {
    static constexpr int64_t kTracks = 64;
    static constexpr int kWidth = 960;
    static constexpr int kHeight = 540;

    SixtyFourTracks() {
        for (int64_t track = 0; track < kTracks; ++track) {
            auto tape = std::make_shared<TapeBuffer>(48000.0, TapeBuffer::Frames{kTape});
            for (int64_t f = 0; f < kTape; f += 3)
                tape->setSample(2 * f, static_cast<float>(std::sin(f * 0.001 * (track + 1))));
            tape->setWriteEnd(kTape);
            slots.install(TapeSlots::slotIndex(0, track), tape);
        }
        state.tapeSlots = &slots;
        state.tapeLength = kTape;
        state.syncedMaxWriteEnd = kTape / 2;
        state.trackCount = kTracks;
        state.activeTrack = 3;
        state.latencyMs = 5.3;
        state.isPlaying = true;
        state.syncedTrackVols = std::vector<float>(kTracks, 1.0f);
    }

    // The next frame onto image, the head 800 frames on.
    void frame(QPainter& painter) {
        state.headPos = (state.headPos + 800) % (kTape / 2);
        model.render(painter, layout, state, t, 1, false, true, -48);
        t += kFrame;
    }

    TapeSlots slots;
    LooperState state;
    const KRStageLayout layout{{kWidth, kHeight}, kTracks};
    KRStageModel model;
    double t = 1000;
};

// Lanes a few pixels high, where the spikes are nearly level triangles, look
// as they did before their drawing was made cheaper. Their spikes are dim: an
// edge drawn at half its coverage moves a block's mean by only a few levels,
// so the blocks are held closer than the end-to-end rule holds them.
TEST(KRStageFramesTest, ThinLanesLookAsTheyDidBefore) {
    test::qtApp();
    SixtyFourTracks stage;
    for (int n = 0; n < 4 * kEvery; ++n) {
        QImage image(SixtyFourTracks::kWidth, SixtyFourTracks::kHeight, QImage::Format_RGB32);
        image.fill(QColor(20, 25, 32));
        QPainter painter(&image);
        stage.frame(painter);
        painter.end();
        if (n % kEvery == kEvery - 1)
            expectLikeKept(image, "thin-" + std::to_string(n / kEvery) + ".png", n, 6);
    }
}

// Once a session is drawn, a frame allocates nothing: the peaks, the lanes'
// pictures and their scratch are kept, and the cursor (drawn in every frame,
// the head playing through the view) keeps its gem's brushes and glow.
TEST(KRStageFramesTest, ASixtyFourTrackStageAllocatesNothingFromFrameToFrame) {
    test::qtApp();
    SixtyFourTracks stage;
    QImage image(SixtyFourTracks::kWidth, SixtyFourTracks::kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    stage.frame(painter);
    test::AllocationCounter allocations;
    for (int n = 0; n < 600; ++n)
        stage.frame(painter);
    EXPECT_EQ(allocations.count(), 0);
}

// An empty stage, as a fresh start shows it for as long as the program stays
// idle: its hint is kept as a picture like everything else it draws.
TEST(KRStageFramesTest, AnEmptyStageAllocatesNothingFromFrameToFrame) {
    test::qtApp();
    LooperState state;
    state.latencyMs = 5.3;
    const KRStageLayout layout({kWidth, kHeight}, 1);
    KRStageModel model;
    QImage image(static_cast<int>(kWidth), static_cast<int>(kHeight), QImage::Format_RGB32);
    QPainter painter(&image);
    double t = 1000;
    const auto frame = [&] {
        model.render(painter, layout, state, t, 1, false, true, -48);
        t += kFrame;
    };
    frame();
    test::AllocationCounter allocations;
    for (int n = 0; n < 600; ++n)
        frame();
    EXPECT_EQ(allocations.count(), 0);
}

} // namespace
} // namespace kr
