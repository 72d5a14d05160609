#include "Audio/KorvalinRoutingBus.h"
#include "Kerfin/KerfinEngine.h"
#include "Kerfin/KerfinState.h"
#include "Platform/Audio/RtAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace kr {
namespace {

// The sampler's unit only keeps time: on a JACK server its ports exist but
// stay unconnected, whatever the server's auto-connect habits.
TEST(KerfinEngineOnJack, RunsOnTheServersClockWithItsPortsUnconnected) {
    if (!std::getenv("JACK_DEFAULT_SERVER")) GTEST_SKIP() << "no JACK server named";
    if (!test::programOnPath("jack_lsp")) GTEST_SKIP() << "no jack_lsp";
    ManualMainQueue queue;
    auto connected = RtAudioHardware::connect(RtAudioApi::jack, queue);
    ASSERT_TRUE(connected) << "status " << connected.error();
    AudioHardware::install(connected->get());
    {
        KerfinState state;
        KorvalinRoutingBus bus;
        KerfinEngine engine(state, std::nullopt, KerfinEngine::Environment{&bus});
        ASSERT_TRUE(engine.hasUnit());
        EXPECT_EQ(engine.sampleRate(), 48000);
        engine.start();
        const auto giveUp = std::chrono::steady_clock::now() + test::kHangLimit;
        while (engine.renderCycles() < 20 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(engine.renderCycles(), 20u);

        test::ChildProcess lsp({"jack_lsp", "-c"});
        std::istringstream lines(
            lsp.readUntil([](const std::string&) { return false; }, test::kHangLimit));
        int ports = 0;
        bool inOurPort = false;
        for (std::string line; std::getline(lines, line);) {
            const bool connection = line.starts_with(" ") || line.starts_with("\t");
            if (!connection) {
                inOurPort = line.starts_with("korvalin-out-");
                ports += inOurPort;
            } else {
                EXPECT_FALSE(inOurPort) << "connected: " << line;
            }
        }
        EXPECT_EQ(ports, 2);
        engine.disposeUnit();
    }
    AudioHardware::install(nullptr);
}

} // namespace
} // namespace kr
