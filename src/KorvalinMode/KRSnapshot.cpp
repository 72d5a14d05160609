/*
 * Runs one job asked for on the command line, either a picture written as a PNG or a test, and
 * then ends the process. chooseOffscreenPlatform has to run before the Qt application object is
 * created, because Qt reads the platform variable at that point; runIfRequested needs that object
 * to exist. Both use requestedJob to interpret the arguments. The two picture jobs set up their
 * own state and widgets and finish in write, which exits with status 1 on failure.
 */
#include "KorvalinMode/KRSnapshot.h"

#include "Audio/TapeSlots.h"
#include "Kit/RenderToImage.h"
#include "Kit/VXBackdrop.h"
#include "KorvalinMode/KRStageView.h"
#include "Library/CloudLibrary.h"
#include "Platform/Files/Paths.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UUID.h"
#include "Platform/Time/ReferenceDate.h"
#include "State/InputRoutingStore.h"
#include "State/LooperState.h"
#include "State/ViewTuningState.h"
#include "Theme/VX.h"
#include "Views/Help/HelpOverlayView.h"
#include "Views/Library/CloudLibraryView.h"
#include "Views/Routing/InputRoutingPanel.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numbers>
#include <random>

namespace kr {

namespace fs = std::filesystem;

namespace {

constexpr double kRate = 48000;
constexpr double kTapeSeconds = 6;
// Must stay kRate × kTapeSeconds: 48000 × 6.
constexpr int64_t kTapeFrames = 288000;
constexpr QSize kStageSize{1100, 380};
constexpr int kPanelsHeight = 620;
constexpr double kScale = 2;
constexpr const char* kSuitePrefix = "korvalin.brand.snapshot.";

// Never returns, which is why the cases in runIfRequested need no break. std::exit does not unwind
// the stack, so local objects of the callers are not destroyed.
[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::exit(status);
}

bool contains(const std::vector<std::string>& arguments, const std::string& flag) {
    return std::ranges::find(arguments, flag) != arguments.end();
}

// The argument after the first one equal to the flag, if any.
std::optional<std::string> valueAfter(const std::vector<std::string>& arguments,
                                      const std::string& flag) {
    const auto found = std::ranges::find(arguments, flag);
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

// A plucked tone every half second with a little noise, left and right
// apart by a tenth, recorded over `frames` frames.
std::shared_ptr<TapeBuffer> syntheticTape(double frequency, double decay, double amplitude,
                                          int64_t frames, std::random_device& random) {
    auto tape = std::make_shared<TapeBuffer>(kRate, kTapeSeconds);
    // The distribution leaves out its upper bound; the next double above 0.04 lets 0.04 itself
    // occur.
    std::uniform_real_distribution<double> noise(
        -0.04, std::nextafter(0.04, std::numeric_limits<double>::max()));
    for (int64_t n = 0; n < frames; ++n) {
        // The envelope restarts every 24000 frames, while the sine below runs on. With decay 9 it
        // has fallen to about exp(−4.5) = 0.011 when the next pluck begins, with decay 4 to about
        // 0.135.
        const double e = std::exp(decay * (static_cast<double>(n % 24000) / -48000));
        const double s =
            std::sin(frequency * 2 * std::numbers::pi * static_cast<double>(n) / kRate);
        const double v = amplitude * (e * s) + e * noise(random);
        // Samples are interleaved: frame n has its left sample at 2n and its right at 2n + 1.
        tape->setSample(2 * n, static_cast<float>(v));
        tape->setSample(2 * n + 1, static_cast<float>(0.9 * v));
    }
    tape->setWriteEnd(frames);
    return tape;
}

// Dark text and fills for whatever a view leaves to the palette.
void applyDarkScheme(QWidget& view) {
    // Changes a copy of the view's own palette, so the roles not named here keep their colours.
    QPalette palette = view.palette();
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, VX::bg);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, VX::text);
    view.setPalette(palette);
}

} // namespace

// The order of the tests decides when several flags are given: wake, loop, archive, then snapshot.
// A flag that needs a path counts only when an argument follows it. Paths are made absolute
// against the current directory.
std::optional<KRSnapshot::Job> KRSnapshot::requestedJob(const std::vector<std::string>& arguments) {
    using Kind = Job::Kind;
    if (contains(arguments, "--wake-test")) return Job{.kind = Kind::wakeTest};
    if (contains(arguments, "--loop-test")) return Job{.kind = Kind::loopTest};
    if (arguments.empty()) return std::nullopt;
    if (const auto folder = valueAfter(arguments, "--archive-test"))
        return Job{.kind = Kind::archiveTest, .path = fs::absolute(*folder)};
    const auto file = valueAfter(arguments, "--snapshot");
    if (!file) return std::nullopt;
    // Panels take precedence over the stage, and the recording and merging flags are then ignored.
    if (contains(arguments, "--panels"))
        return Job{.kind = Kind::panels, .path = fs::absolute(*file)};
    return Job{.kind = Kind::stage,
               .path = fs::absolute(*file),
               .recording = contains(arguments, "--recording"),
               .merging = contains(arguments, "--merging")};
}

void KRSnapshot::chooseOffscreenPlatform(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    if (!requestedJob(arguments)) return;
    // One non-empty variable is enough to leave the platform choice alone: there is a display to
    // use, or the user has picked a plugin.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name)) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

void KRSnapshot::runIfRequested() {
    std::vector<std::string> arguments;
    // Local 8-bit bytes are what the file system path is built from; write converts them back the
    // same way.
    for (const QString& argument : QCoreApplication::arguments())
        arguments.push_back(argument.toLocal8Bit().toStdString());
    const std::optional<Job> job = requestedJob(arguments);
    if (!job) return;
    switch (job->kind) {
    case Job::Kind::wakeTest:
        wakeTest();
        finish(0);
    case Job::Kind::loopTest:
        // The test's result becomes the exit status, 0 for success, so a script can check it.
        finish(loopTest() ? 0 : 1);
    case Job::Kind::archiveTest:
        finish(archiveTest(job->path) ? 0 : 1);
    case Job::Kind::panels:
        renderPanels(job->path);
        finish(0);
    case Job::Kind::stage:
        render(job->path, job->recording, job->merging);
        finish(0);
    }
}

void KRSnapshot::render(const fs::path& file, bool recording, bool merging) {
    // Declared before state and view, which reach the tapes through a pointer to it: locals are
    // destroyed in reverse order, so the slots outlive both.
    TapeSlots slots;
    std::random_device random;
    slots.install(0, syntheticTape(55, 9, 0.8, kTapeFrames, random));
    slots.install(1, syntheticTape(220, 4, 0.5, kTapeFrames, random));
    // This tape stops at 201600 of 288000 frames, 4.2 of 6 seconds, so the stage also shows a lane
    // that is only partly recorded.
    slots.install(2, syntheticTape(660, 4, 0.8, 201600, random));

    LooperState state;
    state.tapeSlots = &slots;
    state.slotCapacity = TapeSlots::kSlotCapacity;
    state.sampleRate = kRate;
    state.tapeLength = kTapeFrames;
    state.syncedMaxWriteEnd = kTapeFrames;
    state.trackCount = 3;
    state.activeTrack = 1;
    // Started 0.12 seconds ago, so that the picture catches the merge under way rather than at its
    // first instant.
    if (merging)
        state.trackMerge = TrackMergeAnimation{
            .source = 1,
            .destination = 0,
            .started = secondsSinceReferenceDate(std::chrono::system_clock::now()) - 0.12};
    // Each of these lists holds one entry per track and must grow along with trackCount.
    state.syncedTrackSide = std::vector<int64_t>{0, 0, 0};
    state.syncedTrackMuted = std::vector<bool>{false, false, true};
    state.syncedTrackVols = std::vector<float>{1, 1, 1};
    state.syncedRefOn = std::vector<bool>{false, false, false};
    state.syncedRefStart = std::vector<int64_t>{0, 0, 0};
    state.syncedRefLen = std::vector<int64_t>{0, 0, 0};
    // About 2.3 seconds in, between the loop points at 1 and 5 seconds.
    state.headPos = 110399;
    state.isPlaying = true;
    state.isRecording = recording;
    state.loopIn = 48000;
    state.loopOut = 240000;
    state.loopActive = false;
    state.peakInL = 0.4f;
    state.peakInR = 0.35f;
    state.peakOutL = 0.7f;
    state.peakOutR = 0.6f;
    state.latencyMs = 5.3;

    KRStageView view(state, nullptr, nullptr, true, nullptr);
    write(view, kStageSize, file);
}

void KRSnapshot::renderPanels(const fs::path& file) {
    CloudLibrary library;
    library.scan();
    // The picture needs the finished scan. Waiting for events lets its results arrive without
    // spinning.
    while (library.isScanning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // A throwaway suite, so that the user's routing stays as it is.
    const std::string suiteName = kSuitePrefix + UUID::random().uppercaseText();
    UserDefaults suite(paths::configDirectory() / (suiteName + ".json"));
    // Both stores share the throwaway suite. This one describes the interface and its inputs, the
    // other attaches it, so the device id must be the same string in both.
    InputRoutingStore device(suite);
    device.attachDevice("snapshot-interface", "Studio interface",
                        std::vector<std::string>{"Input 1", "Input 2", "Input 3", "Input 4"},
                        nullptr);
    device.combine(0, 1);
    device.setGain(0, 0.8f);
    InputRoutingStore collection(suite);
    collection.attach({}, {}, {"snapshot-interface"}, {});
    collection.addScene();
    // front() on an empty list is undefined, hence the test.
    if (!collection.scenes().get().empty())
        collection.rename(collection.scenes().get().front().id, "STUDIO");
    ViewTuningState tuning;

    // The widgets are created without a parent; adding them to the layout installed on row makes
    // them its children, and Qt deletes them along with it.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* libraryView = new CloudLibraryView(library);
    libraryView->setFixedWidth(300);
    layout->addWidget(libraryView, 0, Qt::AlignTop);
    auto* routing = new InputRoutingPanel(collection, tuning);
    routing->setFixedWidth(250);
    layout->addWidget(routing, 0, Qt::AlignTop);
    auto* help = new QWidget;
    auto* inset = new QVBoxLayout(help);
    inset->setContentsMargins(12, 12, 12, 12);
    inset->addWidget(new HelpOverlayView);
    help->setFixedWidth(900);
    layout->addWidget(help);
    // The help sits on the kit background as the whole row does.
    std::unique_ptr<QWidget> panels(vxBackground(row));
    // The sum of the three fixed widths above, 1450; change them together.
    const QSize size(300 + 250 + 900, kPanelsHeight);
    // Laid out once, the routing panel builds the channel rows in view.
    renderToImage(*panels, size, kScale);
    // This has to follow the first render. write renders once more, and that second picture is the
    // one saved.
    routing->refreshLive();
    write(*panels, size, file);

    fs::remove(suite.file());
}

void KRSnapshot::write(QWidget& view, QSize size, const fs::path& file) {
    applyDarkScheme(view);
    const QImage image = renderToImage(view, size, kScale);
    // The PNG is encoded in memory first, because opening the file for writing truncates it: a
    // failed render or encoding leaves an existing file as it was.
    QByteArray png;
    QBuffer buffer(&png);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        std::printf("snapshot: render failed\n");
        finish(1);
    }
    QFile out(QString::fromLocal8Bit(file.c_str()));
    // A short write counts as failure, and flush pushes out buffered bytes so that an error such
    // as a full disk shows up here.
    if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size() || !out.flush()) {
        std::printf("snapshot: %s\n", out.errorString().toLocal8Bit().constData());
        finish(1);
    }
    std::printf("snapshot: wrote %s\n", file.c_str());
}

} // namespace kr
