/*
 * Builds the application's shared state, makes its stores on first use and takes everything down
 * in a fixed order. Background results reach the application through weak references to self_, so
 * resetting self_ cuts them all off at once. There are three parts to the end: shutdown stops
 * sound and controllers and asks Qt to quit, willTerminate saves the session, and the destructor
 * drops what remains through release. The last two wait for running session operations before they
 * stop the engine.
 */
#include "App/KorvalinApp.h"

#include "App/KeyEventMonitor.h"
#include "App/KorvalinAppSteps.h"
#include "App/PrintLine.h"
#include "App/StartupKeyGate.h"
#include "App/StorageCheck.h"
#include "App/UnsavedSessionNotice.h"
#include "App/WindowManager.h"
#include "Audio/AUPluginHost.h"
#include "Audio/AudioEngine.h"
#include "Audio/StreamSender.h"
#include "Diag/DiagServer.h"
#include "Input/GamepadReader.h"
#include "Input/InputMapperHost.h"
#include "Kerfin/KerfinEngine.h"
#include "Kit/KorvalinReleases.h"
#include "Kit/VXWhatsNewStore.h"
#include "KorvalinMode/KRSnapshot.h"
#include "Library/CloudLibrary.h"
#include "Library/SessionSnapshots.h"
#include "OSC/OSCController.h"
#include "Platform/Files/WritableFolder.h"
#include "Platform/Plugins/LV2PluginComponents.h"
#include "Platform/Queues/SerialQueue.h"
#include "Platform/Settings/UserDefaults.h"
#include "State/Actions.h"
#include "State/InputRoutingStore.h"
#include "State/LANBroadcastStore.h"
#include "State/LooperState.h"
#include "State/SessionArchiver.h"
#include "State/SessionPersistence.h"
#include "Theme/KorvalinFonts.h"
#include "Views/Controls/QtFilePanels.h"

#include <QApplication>
#include <thread>
#include <utility>

namespace kr {

KorvalinApp::KorvalinApp() : KorvalinApp(Environment{}) {
}

KorvalinApp::KorvalinApp(Environment environment)
    : looperState(std::make_shared<LooperState>()), environment_(std::move(environment)),
      self_(std::make_shared<KorvalinApp*>(this)),
      windows_(std::make_unique<WindowManager>(*this)) {
    // A runner supplied by the caller is used as it is. Otherwise the work goes to a queue owned
    // here; the lambda holds a plain pointer to it, which is why the destructor stops the queue
    // before the members go.
    if (!environment_.background) {
        ownBackground_ = std::make_unique<SerialQueue>("korvalin.startup");
        environment_.background = [queue = ownBackground_.get()](std::function<void()> work) {
            queue->post(std::move(work));
        };
    }
    KorvalinFonts::registerAll();
    KRSnapshot::runIfRequested();
    environment_.requestMicrophoneAccess([](bool granted) {
        if (!granted) printLine("Warning: microphone access denied");
    });
}

KorvalinApp::~KorvalinApp() {
    // The windows hold a reference to this application, so they go while it is still whole.
    windows_.reset();
    // No worker result reaches a half-destroyed application; a start-up
    // waiting for a worker ends here, a session restore at its next tape.
    self_.reset();
    if (audioWork) cancelStartup();
    if (ownBackground_) ownBackground_->stop();
    if (lagProbeQueue_) lagProbeQueue_->stop();
    // A device swap's remaining steps were dropped with self_: its hold on the
    // transport ends here, or the release below would wait for it forever.
    pendingAudioChange = false;
    // With the pending change cleared above, endHotSwap gives the transport back without starting
    // another swap.
    if (swapping_) endHotSwap(*engine_);
    release();
    if (WindowControl::installed() == &windowControl_) WindowControl::install(nullptr);
    // The host's registry tells whose wiring it holds: one that another application has set up
    // since is left alone.
    if (InputMapperHost::shared().registry == actionRegistry_.get()) InputMapperHost::shared() = {};
}

std::optional<std::string>
KorvalinApp::existingInstallVersion(const std::filesystem::path& folder) {
    std::error_code error;
    // The file's presence is enough, its contents are not read. The error_code overload does not
    // throw for a folder that cannot be examined; that counts as no earlier install.
    if (std::filesystem::exists(folder / KorvalinConfig::kFileName, error)) return "1.0.0";
    return std::nullopt;
}

CloudLibrary& KorvalinApp::cloudLibrary() {
    // Like the other accessors below, this makes its object on the first call and takes no lock,
    // so first calls must not race.
    if (!cloudLibrary_) cloudLibrary_ = std::make_unique<CloudLibrary>();
    return *cloudLibrary_;
}

SessionSnapshots& KorvalinApp::snapshots() {
    // Code that merely asks whether a snapshot is busy tests snapshots_ itself, so that the
    // question does not create the store.
    if (!snapshots_)
        snapshots_ = std::make_unique<SessionSnapshots>(std::nullopt, environment_.snapshotWork);
    return *snapshots_;
}

SessionArchiver& KorvalinApp::sessionArchiver() {
    if (!sessionArchiver_) sessionArchiver_ = std::make_unique<SessionArchiver>(MainQueue::main());
    return *sessionArchiver_;
}

LANBroadcastStore& KorvalinApp::lanBroadcast() {
    if (!lanBroadcast_) lanBroadcast_ = std::make_unique<LANBroadcastStore>();
    return *lanBroadcast_;
}

InputRoutingStore& KorvalinApp::inputRouting() {
    if (!inputRouting_) {
        // Made before the store, whose runner keeps a plain pointer to this queue.
        routingLoad_ = std::make_unique<SerialQueue>("korvalin.routing");
        inputRouting_ = std::make_unique<InputRoutingStore>(
            UserDefaults::standard(), [queue = routingLoad_.get()](std::function<void()> work) {
                queue->post(std::move(work));
            });
    }
    return *inputRouting_;
}

VXWhatsNewStore& KorvalinApp::whatsNew() {
    if (!whatsNew_)
        whatsNew_ = std::make_unique<VXWhatsNewStore>(
            std::vector{KorvalinReleases::current()}, UserDefaults::standard(),
            VXWhatsNew::currentVersion(), [] { return existingInstallVersion(); });
    return *whatsNew_;
}

// ---- the end

void KorvalinApp::shutdown() {
    if (audioWork) cancelStartup();
    // The engine is stopped but not released, so a later willTerminate can still read its
    // transport and tapes for the save.
    if (engine_) engine_->shutdown();
    if (kerfinEngine_) kerfinEngine_->disposeUnit();
    kerfinState.setEngine(nullptr);
    if (oscController_) oscController_->stop();
    if (diagServer_) diagServer_->stop();
    stopEventMonitor();
    QApplication::quit();
}

void KorvalinApp::letSessionOperationsFinish() {
    // Without a Qt application no events can be delivered, so there is no waiting.
    if (!engine_ || !QCoreApplication::instance()) return;
    TransportState& transport = *engine_->transport();
    while (transport.sessionOperationRunning() || (snapshots_ && snapshots_->busy().get())) {
        // Events must keep flowing, because an operation may need this thread to finish; a plain
        // blocking wait could then last for ever. Other handlers run in here too, so callers must
        // not rely on state they read before the call. There is no time limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Keeps the loop from taking a whole core while no events arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void KorvalinApp::willTerminate() {
    if (!engine_) return;
    // The save copies the tapes directly: nothing may write them meanwhile.
    letSessionOperationsFinish();
    if (engine_->isRunning()) engine_->shutdown();
    const bool saved = SessionPersistence::save(*engine_->transport(), engine_->tapeSlots());
    if (actions_) {
        // Loaded fresh so that just the plug-in list changes and settings saved during the session
        // stay. Without actions the stored list is left as it was.
        KorvalinConfig config = KorvalinConfig::load();
        config.auPlugins = actions_->currentAUConfig();
        config.save();
    }
    // Told last, so the plug-in list is already stored when the notice appears.
    if (!saved) tellSessionNotSaved();
}

void KorvalinApp::tellSessionNotSaved() {
    const std::filesystem::path folder = KorvalinConfig::bundleResourceDir();
    const std::string shown = StorageCheck::shownFolder(folder);
    const std::string lost = " The takes of this session are not kept.";
    // The probe separates two cases: a folder that cannot be written gives its system error, while
    // a writable one means the save failed for another reason, for which the text points to the
    // output.
    if (const std::error_code unwritable = probeWritableFolder(folder))
        showUnsavedSessionNotice("Korvalin cannot write in " + shown + " (" + unwritable.message() +
                                 ")." + lost);
    else
        showUnsavedSessionNotice("Korvalin could not save the session in " + shown +
                                 "; its output says why." + lost);
}

void KorvalinApp::release() {
    // The sources of input go first, so no key, pad, OSC or MIDI message starts new work during
    // the wait below. Each step accepts a missing object, since a cancelled start-up may have made
    // just some of them.
    quitContext_.reset();
    stopEventMonitor();
    gamepadReader_.reset();
    if (oscController_) oscController_->stop();
    oscController_.reset();
    relaySender_.reset();
    if (diagServer_) diagServer_->stop();
    diagServer_.reset();
    midiController_.reset();
    // Must come before the engine stops, as a running operation still holds its transport.
    letSessionOperationsFinish();
    if (engine_) engine_->shutdown();
    if (kerfinEngine_) kerfinEngine_->disposeUnit();
    // The state lets go of the Kerfin engine before this application drops it.
    kerfinState.setEngine(nullptr);
    kerfinEngine_.reset();
    // The host's units go once the render has let go of them, before the
    // controller whose loads complete into it.
    pluginHost_.reset();
    actions_.reset();
}

} // namespace kr
