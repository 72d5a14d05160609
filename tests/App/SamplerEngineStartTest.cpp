/*
 * Starting the engine is asynchronous: a call marks it as opening, and the engine appears in the
 * shared state only once the test pumps the queue. Both tests look at the state before and after
 * that pump.
 */
#include "App/KorvalinApp.h"
#include "AppRig.h"
#include "Kerfin/KerfinEngine.h"
#include "support/PrintedBy.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using test::AppRig;
using test::pumpUntil;

TEST(KerfinEngineStart, OneEngineOnTheDefaultOutputWhenTheConfiguredOneIsGone) {
    AppRig rig([](KorvalinConfig& config) { config.outputDeviceUID = "unplugged"; });
    const AudioDeviceID output = *rig.hardware().defaultDevice(AudioScope::output);
    ASSERT_EQ(rig.hardware().setNominalSampleRate(output, 44100), kAudioNoError);
    KorvalinApp app;
    app.startKerfinEngine();
    EXPECT_TRUE(app.kerfinOpening);
    // This call comes while the first start is still opening, and the one after the pump finds an
    // engine: neither may replace it, hence the pointer comparison at the end.
    app.startKerfinEngine();
    ASSERT_TRUE(pumpUntil([&] { return app.kerfinState.engine() != nullptr; }));
    KerfinEngine* engine = app.kerfinState.engine();
    EXPECT_FALSE(app.kerfinOpening);
    EXPECT_EQ(engine->deviceID(), output);
    EXPECT_EQ(engine->sampleRate(), 44100);
    EXPECT_EQ(app.kerfinState.sampleRate().get(), 44100);
    app.startKerfinEngine();
    EXPECT_FALSE(app.kerfinOpening);
    EXPECT_EQ(app.kerfinState.engine(), engine);
}

TEST(KerfinEngineStart, ATriggerBeforeTheWindowMakesTheEngineAndWaitsForIt) {
    AppRig rig;
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    test::printedBy([&] { app.exportToKerfinFromMIDI(); });
    // Nothing pumps the queue inside the loop, so no engine can arrive between triggers and the
    // commands pile up to the limit of 32.
    for (int i = 0; i < 33; ++i)
        app.kerfinState.triggerSection(0, std::nullopt, 1.0f);
    EXPECT_TRUE(app.kerfinOpening);
    EXPECT_EQ(app.kerfinState.waitingCommandCount(), 32u); // the 33rd is dropped
    ASSERT_TRUE(pumpUntil([&] { return app.kerfinState.engine() != nullptr; }));
    EXPECT_EQ(app.kerfinState.waitingCommandCount(), 0u); // handed to the engine
}

} // namespace
} // namespace kr
