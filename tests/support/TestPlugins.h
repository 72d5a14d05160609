#pragma once

#include "Platform/Plugins/LV2PluginComponents.h"
#include "Platform/Plugins/PluginComponents.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>

namespace kr::test {

// Points LV2_PATH at the test bundles built with the tests, then at the
// system's LV2 folder, for plug-in worlds created afterwards.
void useTestPluginPath();

// Instantiates and waits for the completion; also records whether the
// completion ran on the calling thread.
PluginComponents::Result instantiateAndWait(PluginComponents& components,
                                            const PluginDescription& description,
                                            PluginRenderSettings settings,
                                            bool* completedOnCaller = nullptr);

inline constexpr double kTestSampleRate = 48000;

// A suite sharing one LV2 world over the test bundles and the system folder.
class LV2PluginSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // Instantiates at kTestSampleRate; a failure fails the test and gives null.
    static std::shared_ptr<PluginUnit> load(uint32_t type, const char* uri,
                                            uint32_t maxFrames = 256);

    static inline LV2PluginComponents* components = nullptr;
};

// The URIs of the test plug-ins (see tests/lv2).
inline constexpr const char* kRunLengthPluginUri = "http://korvalin.test/lv2#RunLength";
inline constexpr const char* kMonoPluginUri = "http://korvalin.test/lv2#Mono";
inline constexpr const char* kNamelessPluginUri = "http://korvalin.test/lv2#Nameless";
inline constexpr const char* kUnsupportedPluginUri = "http://korvalin.test/lv2#Unsupported";
inline constexpr const char* kMissingBinaryPluginUri = "http://korvalin.test/lv2#MissingBinary";
inline constexpr const char* kDeafInstrumentPluginUri = "http://korvalin.test/lv2#DeafInstrument";
// Stereo gain with an X11 editor the tests drive (tests/lv2/korvalin-test.lv2/TestUI.c).
inline constexpr const char* kEditorPluginUri = "http://korvalin.test/lv2#Editor";

// Plug-ins of the system's mda-lv2 package.
inline constexpr const char* kMdaPluginPrefix = "http://drobilla.net/plugins/mda/";
inline constexpr const char* kMdaJX10Uri = "http://drobilla.net/plugins/mda/JX10";
inline constexpr const char* kMdaDelayUri = "http://drobilla.net/plugins/mda/Delay";

} // namespace kr::test
