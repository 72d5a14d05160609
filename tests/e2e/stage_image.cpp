// Renders the stage of a saved session offscreen, as the main window shows it
// once the session is restored and the transport stands still, so that the
// end-to-end test can hold a screenshot of the window against it.
//
// Usage: e2e-stage-image <support folder> <resources folder> <width> <height> <out.ppm>
// Run in the program's environment (HOME, XDG folders): the look's settings
// come from the same user defaults.

#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "Kit/ManualFrameClock.h"
#include "Kit/RenderToImage.h"
#include "KorvalinMode/KRStageView.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/KorvalinConfig.h"
#include "State/LooperState.h"
#include "State/SessionPersistence.h"
#include "State/ViewTuningState.h"
#include "Theme/KorvalinFonts.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace kr;

// The stage's animations (the cursor's entrance, the lanes' springs) settle
// within a few seconds of frames.
constexpr int kSettleFrames = 60;
constexpr double kFrame = 1.0 / 60;

int render(const std::filesystem::path& support, const std::filesystem::path& resources, QSize size,
           const std::filesystem::path& out) {
    KorvalinFonts::Registration(resources).registerAll();
    ManualMainQueue queue;
    MainQueue::install(&queue);

    const KorvalinConfig config = KorvalinConfig::load(support);
    TapeSlots slots;
    const double rate = config.sampleRate > 0 ? config.sampleRate : 48000;
    auto tape = std::make_shared<TapeBuffer>(rate, config.tapeLengthSeconds);
    const int64_t tapeLength = tape->length();
    slots.install(TapeSlots::slotIndex(0, 0), std::move(tape));
    auto transport = std::make_shared<TransportState>(tapeLength, rate);
    if (!SessionPersistence::restore(*transport, slots, support,
                                     SessionPersistence::UnrestoredFiles::leave)) {
        std::fprintf(stderr, "e2e-stage-image: no session restored from %s\n", support.c_str());
        return 1;
    }

    LooperState looper;
    looper.tapeLengthSeconds = config.tapeLengthSeconds;
    looper.startSync(transport, slots, TapeSlots::kSlotCapacity, nullptr, nullptr, nullptr,
                     nullptr);
    ViewTuningState tuning;
    tuning.apply(config.viewTuning);
    ManualFrameClock clock;
    // The window's header holds the new-session button; nothing presses it here.
    KRStageView view(
        looper, nullptr, &tuning, false, [] {}, clock);
    view.resize(size);
    QImage image;
    for (int frame = 0; frame < kSettleFrames; ++frame) {
        queue.advance(LooperState::kSyncInterval);
        clock.advance(kFrame);
        image = renderToImage(view, size);
    }
    MainQueue::install(nullptr);
    // PPM: the test reads it without an image library.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull() || !rgb.save(QString::fromStdString(out.string()), "PPM")) {
        std::fprintf(stderr, "e2e-stage-image: could not write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: e2e-stage-image <support> <resources> <width> <height> <out.ppm>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return render(argv[1], argv[2], QSize(std::atoi(argv[3]), std::atoi(argv[4])), argv[5]);
}
