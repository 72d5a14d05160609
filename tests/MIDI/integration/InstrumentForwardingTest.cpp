#include "Audio/AUInstrumentRack.h"
#include "MIDI/MidiRig.h"
#include "support/TestPlugins.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace kr {
namespace {

// A hosted synthesizer in an instrument slot, played through the controller's
// receive thread on the virtual MIDI system.
class InstrumentForwarding : public test::LV2PluginSuite, protected test::MidiRig {
protected:
    static constexpr int64_t kBuffer = 256;
    static constexpr int64_t kWindow = 4096;

    void SetUp() override {
        unit = load(kPluginTypeInstrument, test::kMdaJX10Uri, kBuffer);
        ASSERT_TRUE(unit && unit->allocateRenderResources());
        rack.loadSlot(0, unit->renderBlock(), unit->midiBlock(), "JX10");
        controller->setInstrumentRack(&rack);
        start();
        keys = midi.addSource("Keys");
        test::printedBy([&] { queue.runDue(); });
    }
    void TearDown() override { controller->setInstrumentRack(nullptr); }

    // RMS of both sides over the next window, rendered in buffers of kBuffer.
    double renderRms() {
        std::array<float, kBuffer> left{}, right{};
        double sum = 0;
        for (int64_t done = 0; done < kWindow; done += kBuffer) {
            left.fill(0.0f);
            right.fill(0.0f);
            rack.render(left.data(), right.data(), kBuffer, {});
            for (int64_t k = 0; k < kBuffer; ++k)
                sum += left[k] * left[k] + right[k] * right[k];
        }
        return std::sqrt(sum / (2 * kWindow));
    }

    std::shared_ptr<PluginUnit> unit;
    AUInstrumentRack rack{kBuffer};
    MidiObjectRef keys = 0;
};

TEST_F(InstrumentForwarding, ANoteOnChannelZeroSoundsInSlotZeroAndItsReleaseDecays) {
    EXPECT_LT(renderRms(), 1e-6) << "silent before a note";
    play(keys, {{0x90, 45, 110}});
    const double held = renderRms();
    EXPECT_GT(held, 1e-3);
    // Held, the note sustains over a second; released, it dies away within
    // ten seconds of audio.
    for (int window = 0; window < 12; ++window)
        ASSERT_GT(renderRms(), held / 4) << "window " << window << " of the held note";
    play(keys, {{0x80, 45, 0}});
    double released = renderRms();
    for (int window = 0; window < 120 && released >= 1e-5; ++window)
        released = renderRms();
    EXPECT_LT(released, 1e-5);

    play(keys, {{0x92, 45, 110}});
    EXPECT_LT(renderRms(), 1e-5) << "channel 2 plays slot 1, which is empty";
}

} // namespace
} // namespace kr
