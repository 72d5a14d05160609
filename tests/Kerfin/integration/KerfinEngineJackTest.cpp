#include "Audio/KorvalinRoutingBus.h"
#include "Kerfin/KerfinEngine.h"
#include "Kerfin/KerfinState.h"
#include "Platform/Audio/JackClients.h"
#include "Platform/Audio/RtAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/Eventually.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <thread>

namespace kr {
namespace {

// The sampler's unit only keeps time: on a JACK server its ports exist but
// stay unconnected, whatever the server's auto-connect habits.
TEST(KerfinEngineOnJack, RunsOnTheServersClockWithItsPortsUnconnected) {
    if (!std::getenv("JACK_DEFAULT_SERVER")) GTEST_SKIP() << "no JACK server named";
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

        // Asked in this process, whose libjack holds JACK's metadata store open
        // already: jack_lsp's own libjack would open it again, and such an open
        // waits for good on a lock that a killed client left held.
        jack_client_t* probe = openJackClient("kerfin-probe", "");
        ASSERT_NE(probe, nullptr);
        int ports = 0;
        if (const char** names = jack_get_ports(probe, "^korvalin-out-", nullptr, 0)) {
            for (const char** name = names; *name; ++name, ++ports)
                EXPECT_EQ(jack_port_connected(jack_port_by_name(probe, *name)), 0)
                    << "connected: " << *name;
            jack_free(static_cast<void*>(names));
        }
        EXPECT_TRUE(closeJackClient(probe));
        EXPECT_EQ(ports, 2);
        engine.disposeUnit();
    }
    AudioHardware::install(nullptr);
}

} // namespace
} // namespace kr
