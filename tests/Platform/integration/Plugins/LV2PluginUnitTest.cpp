/*
 * Drives LV2 plug-ins through the plug-in unit interface, from instantiation to rendering. The
 * usual path is load, allocateRenderResources, renderBlock, then a render into a StereoOutput,
 * with a StereoSource feeding effects that need input. Several test plug-ins make their inner
 * state audible, as a run length or a gain, so plain sample values show how the host called them.
 * Control tests go past the interface to the LV2Instance behind the render block.
 */
#include "Platform/Plugins/LV2Instance.h"
#include "support/AllocationCounter.h"
#include "support/StereoRender.h"
#include "support/TestPlugins.h"

#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace kr {
namespace {

using test::instantiateAndWait;

// The bus description test spells this rate out as 48000 Hz and uses 44100 as the rate to refuse,
// so a change to the shared constant has to be carried over there.
constexpr double kRate = test::kTestSampleRate;

using test::StereoOutput;
using test::StereoSource;

using LV2PluginUnitTest = test::LV2PluginSuite;

// GCC 12 at -O3: a false -Wmaybe-uninitialized on the strings of these temporaries
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST_F(LV2PluginUnitTest, RefusesWhatItCannotHostWithAReadableError) {
    const std::string missing = "http://korvalin.test/lv2#NoSuchPlugin";
    struct Case {
        PluginDescription description;
        PluginRenderSettings settings;
        std::string message;
    };
    const PluginRenderSettings fine{kRate, 256};
    // Each case breaks one thing and keeps the rest valid, so the message identifies the check
    // that refused it. Only the last case changes the settings, with a frame count of 0.
    const std::vector<Case> cases = {
        {{kPluginTypeEffect, missing}, fine, "LV2 plug-in not installed: " + missing},
        {{kPluginTypeEffect, ""}, fine, "LV2 plug-in not installed: "},
        {{kPluginTypeEffect, "not a uri \"<>"}, fine, "LV2 plug-in not installed: not a uri \"<>"},
        {{kPluginTypeEffect, test::kUnsupportedPluginUri},
         fine,
         std::string("LV2 plug-in ") + test::kUnsupportedPluginUri +
             " requires a feature this host lacks: http://korvalin.test/lv2#noSuchFeature"},
        {{kPluginTypeInstrument, test::kRunLengthPluginUri},
         fine,
         std::string("LV2 plug-in ") + test::kRunLengthPluginUri + " is not an instrument"},
        {{kPluginTypeEffect, test::kMdaJX10Uri},
         fine,
         std::string("LV2 plug-in ") + test::kMdaJX10Uri + " is not an effect"},
        {{7, test::kRunLengthPluginUri},
         fine,
         std::string("LV2 plug-in ") + test::kRunLengthPluginUri + " is not of type 7"},
        {{kPluginTypeEffect, test::kMissingBinaryPluginUri},
         fine,
         std::string("LV2 plug-in failed to instantiate: ") + test::kMissingBinaryPluginUri},
        {{kPluginTypeEffect, test::kRunLengthPluginUri},
         {kRate, 0},
         "LV2 plug-in needs a sample rate and a frame count above 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description.uri);
        // Starts as true so that the expectation below holds only if the helper actually reports a
        // result delivered away from the caller; failures have to take that route as well.
        bool onCaller = true;
        const auto result = instantiateAndWait(*components, c.description, c.settings, &onCaller);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_FALSE(onCaller);
    }
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

// Bus layout follows the plug-in's audio ports: setting a format can confirm what the ports and
// the instantiation rate already fix, but cannot change it.
TEST_F(LV2PluginUnitTest, DescribesItsBusesAndTakesOnlyItsOwnFormat) {
    const auto mono = load(kPluginTypeEffect, test::kMonoPluginUri);
    const auto stereo = load(kPluginTypeEffect, test::kRunLengthPluginUri);
    const auto synth = load(kPluginTypeInstrument, test::kMdaJX10Uri);
    ASSERT_TRUE(mono && stereo && synth);

    EXPECT_EQ(mono->description(), (PluginDescription{kPluginTypeEffect, test::kMonoPluginUri}));
    EXPECT_EQ(mono->componentName(), "Korvalin Test Mono");
    EXPECT_EQ(mono->maximumFramesToRender(), 256u);
    EXPECT_EQ(mono->busCount(BusScope::input), 1);
    EXPECT_EQ(mono->busFormat(BusScope::input, 0), (StreamFormat{kRate, 1}));
    EXPECT_EQ(mono->busFormat(BusScope::output, 0).description(),
              "1 ch, 48000 Hz, Float32, deinterleaved");
    // A different channel count is refused with both numbers in the message, the plug-in's own
    // first and the requested one second.
    EXPECT_EQ(mono->setBusFormat(BusScope::input, 0, {kRate, 2}).error().message,
              "LV2 plug-in has 1 audio input(s), not 2");
    EXPECT_EQ(mono->setBusFormat(BusScope::output, 0, {kRate, 2}).error().message,
              "LV2 plug-in has 1 audio output(s), not 2");

    EXPECT_TRUE(stereo->setBusFormat(BusScope::input, 0, {kRate, 2}).has_value());
    EXPECT_TRUE(stereo->setBusFormat(BusScope::output, 0, {kRate, 2}).has_value());
    // The channel count is right here, so the rate alone causes the refusal.
    EXPECT_EQ(stereo->setBusFormat(BusScope::output, 0, {44100, 2}).error().message,
              "LV2 plug-in rate is fixed at instantiation");
    EXPECT_EQ(stereo->setBusFormat(BusScope::output, 1, {kRate, 2}).error().message,
              "LV2 plug-in has no audio output bus 1");
    EXPECT_EQ(stereo->midiBlock(), nullptr);

    // A plug-in without audio inputs has no input bus at all, rather than a bus of zero channels.
    // Setting a format on input 0 therefore fails on the bus index, not on the channel count.
    EXPECT_EQ(synth->busCount(BusScope::input), 0);
    EXPECT_EQ(synth->busCount(BusScope::output), 1);
    EXPECT_EQ(synth->setBusFormat(BusScope::input, 0, {kRate, 2}).error().message,
              "LV2 plug-in has no audio input bus 0");
    EXPECT_NE(synth->midiBlock(), nullptr);

    const auto nameless = load(kPluginTypeEffect, test::kNamelessPluginUri);
    ASSERT_TRUE(nameless);
    // A missing name is reported as nullopt, so callers have to supply their own fallback text.
    EXPECT_EQ(nameless->componentName(), std::nullopt);
}

TEST_F(LV2PluginUnitTest, RendersOnlyWhileItsResourcesAreAllocated) {
    const auto unit = load(kPluginTypeEffect, test::kRunLengthPluginUri);
    ASSERT_TRUE(unit);
    StereoOutput output(64);
    // Fetched once, before any allocation, and reused to the end: whether resources are allocated
    // is decided at each render, not when the block is handed out.
    const auto block = unit->renderBlock();

    EXPECT_NE(output.render(*block), kRenderNoError);
    EXPECT_EQ(output.left[0], 9.0f) << "a refused render leaves the buffers alone";
    ASSERT_TRUE(unit->allocateRenderResources().has_value());
    EXPECT_EQ(output.render(*block), kRenderNoError);
    // This plug-in writes the length of its current run into every sample, so one run of 64 frames
    // reads 64.
    EXPECT_EQ(output.left[0], 64.0f);
    unit->deallocateRenderResources();
    EXPECT_NE(output.render(*block), kRenderNoError);
    // Deallocating is not final; the same unit and the same block render again after a second
    // allocation.
    ASSERT_TRUE(unit->allocateRenderResources().has_value());
    EXPECT_EQ(output.render(*block), kRenderNoError);
}

// With a maximum of 256, a call for 600 frames runs as 256 + 256 + 88. The first 512 samples then
// read 256 and the last 88 read 88. A call for 1024 is four full runs, and 100 fits in one short
// run.
TEST_F(LV2PluginUnitTest, SplitsLongRendersIntoRunsOfAtMostMaxFrames) {
    const auto unit = load(kPluginTypeEffect, test::kRunLengthPluginUri, 256);
    ASSERT_TRUE(unit && unit->allocateRenderResources());
    struct Case {
        uint32_t frames;
        // The counts in a case must add up to its frames: a smaller sum leaves samples unchecked,
        // a larger one indexes past the output.
        std::vector<std::pair<uint32_t, float>> runs; // frames, run length seen
    };
    const std::vector<Case> cases = {
        {1024, {{1024, 256.0f}}},
        {600, {{512, 256.0f}, {88, 88.0f}}},
        {100, {{100, 100.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        StereoOutput output(c.frames);
        ASSERT_EQ(output.render(*unit->renderBlock()), kRenderNoError);
        // Carries on across the runs, so each expected run is checked at its own position in the
        // buffer.
        size_t frame = 0;
        for (const auto& [count, length] : c.runs)
            for (uint32_t k = 0; k < count; ++k, ++frame) {
                ASSERT_EQ(output.left[frame], length) << "frame " << frame;
                ASSERT_EQ(output.right[frame], length) << "frame " << frame;
            }
    }
}

TEST_F(LV2PluginUnitTest, AdaptsItsPortsToTheStereoSignal) {
    struct Case {
        const char* uri;
        float inLeft, inRight;
        float outLeft, outRight;
    };
    // The mono mix is an average, not a sum: (0.8 + 0.0) / 2 = 0.4 and (0.5 - 0.25) / 2 = 0.125,
    // and each result must appear on both outputs.
    const std::vector<Case> cases = {
        // One input gets the mix of both sides; one output feeds both sides.
        {test::kMonoPluginUri, 0.8f, 0.0f, 0.4f, 0.4f},
        {test::kMonoPluginUri, 0.5f, -0.25f, 0.125f, 0.125f},
        // A control without a default starts at its minimum (gain 1).
        {test::kNamelessPluginUri, 0.3f, -0.2f, 0.3f, -0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        // The maximum of 128 is below the 300 frames rendered, so every case also crosses run
        // boundaries (128 + 128 + 44).
        const auto unit = load(kPluginTypeEffect, c.uri, 128);
        ASSERT_TRUE(unit && unit->allocateRenderResources());
        StereoSource source(c.inLeft, c.inRight, 300);
        StereoOutput output(300);
        ASSERT_EQ(output.render(*unit->renderBlock(), &source), kRenderNoError);
        // Input has to be fetched for all 300 frames before the split; a pull for each run would
        // count 3.
        EXPECT_EQ(source.pulls, 1) << "the whole call is pulled once";
        for (size_t k = 0; k < output.left.size(); ++k) {
            ASSERT_FLOAT_EQ(output.left[k], c.outLeft) << "frame " << k;
            ASSERT_FLOAT_EQ(output.right[k], c.outRight) << "frame " << k;
        }
    }
}

TEST_F(LV2PluginUnitTest, OnlyAPluginThatDeclaresAnX11EditorOffersOne) {
    const struct {
        const char* uri;
        bool offers;
    } cases[] = {{test::kEditorPluginUri, true}, {test::kMdaDelayUri, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto unit = load(kPluginTypeEffect, c.uri);
        ASSERT_TRUE(unit);
        // Guards against a callback that is never called, which would skip the expectations inside
        // it. It is checked right after the request, so the answer has to arrive before
        // requestEditor returns, also when there is no editor.
        bool answered = false;
        unit->requestEditor([&](std::unique_ptr<PluginEditor> editor) {
            answered = true;
            EXPECT_EQ(editor != nullptr, c.offers);
            if (editor) {
                EXPECT_EQ(editor->preferredSize(), EditorSize{}) << "not open yet";
            }
        });
        EXPECT_TRUE(answered);
    }
}

// The editor's writes go through the instance's ring; ports 4 and 5 of the
// test plug-in are its gain and the gain echoed.
TEST_F(LV2PluginUnitTest, ControlWritesReachTheNextRenderAndOutputsAreKept) {
    const auto unit = load(kPluginTypeEffect, test::kEditorPluginUri, 128);
    ASSERT_TRUE(unit && unit->allocateRenderResources());
    // The render block handed out is the LV2Instance itself; the cast gives access to its control
    // ports and yields null for any other kind of block.
    const auto instance = std::dynamic_pointer_cast<LV2Instance>(unit->renderBlock());
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->controlOutputs(), std::vector<uint32_t>{5});
    StereoSource source(0.5f, -0.25f, 300);
    // Renders 300 frames and derives the gain from the last one, dividing by the left input of
    // 0.5. The right input is -0.25, so right must equal left times -0.5: at gain 2 the pair is
    // 1.0 and -0.5.
    const auto renderedGain = [&] {
        StereoOutput output(300);
        EXPECT_EQ(output.render(*instance, &source), kRenderNoError);
        EXPECT_FLOAT_EQ(output.left.back() * -0.5f, output.right.back());
        return output.left.back() / 0.5f;
    };
    EXPECT_FLOAT_EQ(renderedGain(), 1.0f) << "the declared default";
    EXPECT_FLOAT_EQ(instance->controlOutput(5), 1.0f);

    // The write is only queued here; the next render applies it, and the echo on port 5 is read
    // after that render.
    EXPECT_TRUE(instance->writeControl(4, 2.0f));
    EXPECT_FLOAT_EQ(renderedGain(), 2.0f);
    EXPECT_FLOAT_EQ(instance->controlOutput(5), 2.0f);

    // Not control inputs: an audio port, the output, a port that does not exist.
    for (uint32_t port : {0u, 2u, 5u, 99u})
        EXPECT_TRUE(instance->writeControl(port, 7.0f));
    // Writes to those ports were answered with true but had no effect, so true means the ring took
    // the write, not that the port exists. This render also empties the ring for the count below.
    EXPECT_FLOAT_EQ(renderedGain(), 2.0f);

    // A full ring refuses more; what it holds plays in order, the last one last.
    size_t accepted = 0;
    // Ends only when the ring refuses a write. The values cycle through 0, 1, 2, 3, so the last
    // one accepted is (accepted - 1) % 4; a capacity of 8, for example, would end on 7 % 4 = 3.
    while (instance->writeControl(4, static_cast<float>(accepted % 4)))
        ++accepted;
    EXPECT_EQ(accepted, ControlWriteRing::kCapacity);
    EXPECT_FLOAT_EQ(renderedGain(), static_cast<float>((accepted - 1) % 4));
    EXPECT_TRUE(instance->writeControl(4, 0.5f)) << "drained";
}

// Covers the three paths used while audio runs: MIDI into a synth, an effect pulling input, and
// control writes ahead of a render.
TEST_F(LV2PluginUnitTest, RenderAndMidiAllocateNothing) {
    const auto synth = load(kPluginTypeInstrument, test::kMdaJX10Uri, 256);
    const auto delay = load(kPluginTypeEffect, test::kMdaDelayUri, 256);
    ASSERT_TRUE(synth && delay);
    ASSERT_TRUE(synth->allocateRenderResources() && delay->allocateRenderResources());
    const auto synthBlock = synth->renderBlock();
    const auto delayBlock = delay->renderBlock();
    const auto midi = synth->midiBlock();
    const auto editor = load(kPluginTypeEffect, test::kEditorPluginUri, 256);
    ASSERT_TRUE(editor && editor->allocateRenderResources());
    const auto editorInstance = std::dynamic_pointer_cast<LV2Instance>(editor->renderBlock());
    StereoSource source(0.25f, -0.25f, 512);
    StereoOutput output(512);
    // MIDI note-on and note-off for key 60 on the first channel, with velocity 100 for the
    // note-on.
    const std::array<uint8_t, 3> noteOn{0x90, 60, 100}, noteOff{0x80, 60, 0};

    // Everything that may allocate, such as loading, fetching blocks and sizing buffers, has to
    // stay above this line. Whatever is added to the loop falls under the zero count, including
    // the assertions when they pass.
    test::AllocationCounter counter;
    for (int i = 0; i < 1000; ++i) {
        // Even passes start the note and odd ones release it, so the 1000 passes form 500 pairs
        // and end on a release.
        midi->send(MidiBlock::kImmediateSampleTime, 0, i % 2 ? noteOff : noteOn);
        ASSERT_EQ(output.render(*synthBlock), kRenderNoError);
        ASSERT_EQ(output.render(*delayBlock, &source), kRenderNoError);
        // One write per pass, followed by a render that drains it, keeps the ring from filling up.
        // The value cycles through 0, 1 and 2, so the control changes on every pass.
        editorInstance->writeControl(4, static_cast<float>(i % 3));
        ASSERT_EQ(output.render(*editorInstance, &source), kRenderNoError);
    }
    EXPECT_EQ(counter.count(), 0);
}

} // namespace
} // namespace kr
