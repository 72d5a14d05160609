/*
 * Returns the paths that the build passes in as KR_ macros, one for each function; all of them
 * must be defined when this is compiled, or the build stops here.
 */
#include "support/TestPaths.h"

namespace kr::test {

const char* korvalinExecutable() {
    return KR_KORVALIN_EXECUTABLE;
}
const char* jackOpenProgram() {
    return KR_JACK_OPEN_PROGRAM;
}
const char* streamProgram() {
    return KR_STREAM_PROGRAM;
}
const char* lv2Path() {
    return KR_TEST_LV2_PATH;
}
const char* desktopKitBundle() {
    return KR_DESKTOP_KIT_BUNDLE;
}
const char* resourcesDir() {
    return KR_RESOURCES_DIR;
}
const char* helpTextsDir() {
    return KR_HELP_TEXTS_DIR;
}
const char* stageFramesDir() {
    return KR_STAGE_FRAMES_DIR;
}
const char* testDataDir() {
    return KR_TEST_DATA_DIR;
}

} // namespace kr::test
