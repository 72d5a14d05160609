#pragma once

namespace kr::test {

// Where the tests find the built programs and the committed data. The paths
// are compiled into TestPaths.cpp alone: on a test's command line they would
// make every object of its target differ from one checkout folder to the next,
// and the compiler cache would miss them all.
const char* korvalinExecutable();
const char* jackOpenProgram();
const char* streamProgram();
const char* lv2Path();
const char* desktopKitBundle();
const char* resourcesDir();
const char* helpTextsDir();
const char* stageFramesDir();
const char* testDataDir();

} // namespace kr::test
