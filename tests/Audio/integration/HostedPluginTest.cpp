/*
 * Puts hosted LV2 units into the engine's effect chain and instrument rack and checks the samples
 * that come out, with no audio device involved. Each test loads a unit for at most 256 frames,
 * allocates its render resources, hands its render block to a slot and then processes larger
 * buffers through the container.
 */
#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "support/TestPlugins.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace kr {
namespace {

// Hosted LV2 units rendering inside the engine's slot containers.
class HostedPluginTest : public test::LV2PluginSuite {
protected:
    // Null if either the loading or the allocation fails, so one assertion in the test covers
    // both.
    static std::shared_ptr<PluginUnit> allocated(uint32_t type, const char* uri) {
        auto unit = load(type, uri, 256);
        return unit && unit->allocateRenderResources() ? unit : nullptr;
    }
};

TEST_F(HostedPluginTest, EffectInAChainRendersInRunsOfItsMaxFrames) {
    const auto unit = allocated(kPluginTypeEffect, test::kRunLengthPluginUri);
    ASSERT_TRUE(unit);
    AUEffectChain chain(8192);
    chain.loadSlot(0, unit->renderBlock(), "run length");
    std::vector<float> left(1024, 0.5f), right(1024, 0.5f);
    chain.process(left.data(), right.data(), 1024, {});
    for (size_t k = 0; k < left.size(); ++k) {
        // The plug-in's output reflects the length of its run. With at most 256 frames a run, 1024
        // frames take at least four, and the first value shows that a full run was used.
        ASSERT_LE(left[k], 256.0f) << "frame " << k;
        ASSERT_EQ(left[k], right[k]) << "frame " << k;
    }
    EXPECT_EQ(left.front(), 256.0f);
}

TEST_F(HostedPluginTest, MonoEffectInAChainHearsBothSidesAndFeedsBoth) {
    const auto unit = allocated(kPluginTypeEffect, test::kMonoPluginUri);
    ASSERT_TRUE(unit);
    AUEffectChain chain(8192);
    chain.loadSlot(3, unit->renderBlock(), "mono");
    std::vector<float> left(512, 0.6f), right(512, 0.0f);
    chain.process(left.data(), right.data(), 512, {});
    for (size_t k = 0; k < left.size(); ++k) {
        // The mean of 0.6 and 0.0. Unequal sides make the mix visible: the left side alone, or a
        // plain sum, would give 0.6.
        ASSERT_FLOAT_EQ(left[k], 0.3f) << "frame " << k;
        ASSERT_FLOAT_EQ(right[k], 0.3f) << "frame " << k;
    }
}

class JX10Test : public HostedPluginTest {
protected:
    // RMS of both sides over 4096 frames rendered in buffers of 512.
    static double renderRms(AUInstrumentRack& rack) {
        constexpr int64_t kBuffer = 512;
        std::array<float, kBuffer> left{}, right{};
        double sum = 0;
        for (int64_t done = 0; done < 4096; done += kBuffer) {
            // Cleared for each of the eight buffers, so samples left from the one before cannot
            // count towards the level.
            left.fill(0.0f);
            right.fill(0.0f);
            rack.render(left.data(), right.data(), kBuffer, {});
            for (int64_t k = 0; k < kBuffer; ++k)
                sum += left[k] * left[k] + right[k] * right[k];
        }
        return std::sqrt(sum / (2 * 4096));
    }
};

TEST_F(JX10Test, SoundsOnlyAfterANoteOnThroughTheMidiBlock) {
    const auto unit = allocated(kPluginTypeInstrument, test::kMdaJX10Uri);
    ASSERT_TRUE(unit);
    AUInstrumentRack rack(8192);
    rack.loadSlot(1, unit->renderBlock(), unit->midiBlock(), "JX10");
    // Silence before the note shows that the level measured afterwards comes from the note.
    EXPECT_LT(renderRms(rack), 1e-6);
    const std::array<uint8_t, 3> noteOn{0x90, 57, 110};
    rack.midiBlock(1)->send(MidiBlock::kImmediateSampleTime, 0, noteOn);
    EXPECT_GT(renderRms(rack), 1e-3);
}

} // namespace
} // namespace kr
