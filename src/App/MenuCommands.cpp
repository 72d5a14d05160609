#include "App/MenuCommands.h"

#include "App/KorvalinApp.h"
#include "App/PrintLine.h"
#include "Input/ActionRegistry.h"
#include "MIDI/MIDIController.h"
#include "OSC/OSCController.h"
#include "Platform/Text/DecimalText.h"
#include "State/Actions.h"
#include "State/KorvalinConfig.h"
#include "State/LooperState.h"

#include <utility>

namespace kr {

namespace {

// Loads "config.json", changes it and saves it back at once; returns what was saved.
template <class F> KorvalinConfig changeConfig(F change) {
    KorvalinConfig config = KorvalinConfig::load();
    change(config);
    config.save();
    return config;
}

} // namespace

MenuCommands::MenuCommands(KorvalinApp& app, Hooks hooks) : app_(app), hooks_(std::move(hooks)) {
}

void MenuCommands::setBufferSize(uint32_t frames) {
    changeConfig([frames](KorvalinConfig& config) { config.bufferSize = frames; });
    // An equal value reaches no reader.
    app_.looperState->bufferSize = frames;
    printLine("Buffer size set to " + std::to_string(frames));
    app_.hotSwapAudioDevices();
}

void MenuCommands::setTapeLength(double seconds) {
    changeConfig([seconds](KorvalinConfig& config) { config.tapeLengthSeconds = seconds; });
    app_.looperState->tapeLengthSeconds = seconds;
    printLine("Tape length set to " + decimalText(seconds) + "s — restart to apply");
}

// The stored value decides, not the shown one.
void MenuCommands::toggleOSCOut() {
    const KorvalinConfig config =
        changeConfig([](KorvalinConfig& config) { config.oscOutEnabled = !config.oscOutEnabled; });
    const bool on = config.oscOutEnabled;
    app_.looperState->oscOutEnabled = on;
    OSCController* osc = app_.oscController();
    if (!osc) return; // the saved setting applies at the next launch
    if (on)
        osc->attachOutbound(config.oscOutHost, config.oscOutPort, config.oscOutHz,
                            *app_.looperState);
    else
        osc->detachOutbound();
}

void MenuCommands::toggleExport16Bit() {
    if (!app_.actions.get()) return;
    const KorvalinConfig config =
        changeConfig([](KorvalinConfig& config) { config.export16Bit = !config.export16Bit; });
    app_.looperState->export16Bit = config.export16Bit;
}

// The mark flips even before start-up; the transport and the file follow
// once the command controller exists.
void MenuCommands::toggleAutoLoop() {
    Observable<bool>& shown = app_.looperState->autoLoopOnFirstRecord;
    const bool on = !shown.get();
    shown = on;
    if (Actions* actions = app_.actions.get()) actions->setAutoLoopOnFirstRecord(on);
}

// Runs in full even for the current choice: the ports are connected afresh.
void MenuCommands::selectMCUInput(const std::optional<std::string>& name) {
    MIDIController* midi = app_.midiController.get();
    if (!midi) return;
    changeConfig([&name](KorvalinConfig& config) { config.mcuInputName = name; });
    midi->looperState().mcuInputName = name;
    midi->disconnectAllSources();
    midi->connectSources();
}

void MenuCommands::quit() {
    if (ActionRegistry* registry = app_.actionRegistry.get())
        registry->fire("app_quit");
    else if (hooks_.quit)
        hooks_.quit();
}

} // namespace kr
