#include "App/KorvalinAppSteps.h"
#include "Audio/KorvalinRoutingBus.h"
#include "Kerfin/KerfinEngine.h"

namespace kr {

// The sampler's engine, made on first need: built on the worker on the
// configured output (else the default), started there, then stored.
void KorvalinApp::startKerfinEngine() {
    if (kerfinState.engine() || kerfinOpening) return;
    kerfinOpening = true;
    KorvalinRoutingBus::shared().clearAll();
    inBackground(
        [&state = kerfinState] {
            const KorvalinConfig config = KorvalinConfig::load();
            const auto outputID = resolve(config.outputDeviceUID, enumerateAudioDevices());
            return std::make_shared<KerfinEngine>(state, outputID);
        },
        [](KorvalinApp& app, std::shared_ptr<KerfinEngine> engine) {
            app.kerfinState.setSampleRate(engine->sampleRate());
            // The state's buffer is kept by the state; nothing is replaced yet.
            engine->exchangeCachedBuffer(app.kerfinState.buffer());
            app.inBackground(
                [engine] {
                    engine->start();
                    return engine;
                },
                [](KorvalinApp& app, std::shared_ptr<KerfinEngine> engine) {
                    // Stored even when its start failed: nothing asks again this run.
                    app.kerfinEngine_ = std::move(engine);
                    app.kerfinState.setEngine(app.kerfinEngine_.get());
                    app.kerfinOpening = false;
                });
        });
}

} // namespace kr
