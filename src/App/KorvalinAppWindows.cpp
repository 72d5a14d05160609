/*
 * Opens windows by id and answers the root view's callbacks, which do nothing while the object
 * they need is absent. A file or tape sent to the sampler brings up its window only when the load
 * reports success. The two persist methods copy live view state into the stored configuration.
 */
#include "App/KeyEventMonitor.h"
#include "App/KorvalinApp.h"
#include "App/StartupKeyGate.h"
#include "App/TextFocusRelease.h"
#include "App/WindowManager.h"
#include "Input/InputChordMap.h"
#include "Kerfin/ExportActiveTapeToKerfin.h"
#include "MIDI/MIDIController.h"
#include "Platform/Queues/MainQueue.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "Views/Controls/QtFilePanels.h"

namespace kr {

void KorvalinApp::openWindow(const std::string& id, const std::optional<std::string>& value) {
    windows_->open(id, value);
}

void KorvalinApp::setPanelWindow(QWidget* window) {
    // The first window given stays in use; later calls change nothing.
    if (!filePanels_) filePanels_ = std::make_unique<QtFilePanels>(window);
}

void KorvalinApp::exportToKerfin() {
    if (actions_ && exportActiveTapeToKerfin(*actions_, kerfinState)) openWindow("kerfin");
}

void KorvalinApp::saveToDisk() {
    if (!actions_) return;
    // The export runs on a later turn, when the application or its actions may be gone, so both
    // are checked again.
    MainQueue::main().post([weak = std::weak_ptr<KorvalinApp*>(self_)] {
        if (auto self = weak.lock(); self && (*self)->actions_) (*self)->actions_->exportToFile();
    });
}

void KorvalinApp::setMidiLearnTarget(const std::string& target) {
    if (!midiController_ || !midiController_->isLearning()) return;
    midiController_->setLearnTarget(target);
}

void KorvalinApp::sendSessionToKerfin(const std::filesystem::path& file) {
    if (kerfinState.loadFromFile(file, 8)) openWindow("kerfin");
}

void KorvalinApp::persistViewTuning() {
    // Reading the file just before saving carries its other fields along unchanged.
    KorvalinConfig config = KorvalinConfig::load();
    config.viewTuning = viewTuning.snapshot();
    config.save();
}

void KorvalinApp::persistShapes() {
    KorvalinConfig config = KorvalinConfig::load();
    config.shapes = shapesState.snapshot();
    config.save();
}

void KorvalinApp::stopEventMonitor() {
    TextFocusRelease::remove();
    startupKeyGate_.reset();
    eventMonitor_.reset();
    if (chordMap_) chordMap_->reset();
}

} // namespace kr
