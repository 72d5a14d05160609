#pragma once

namespace kr {

// The command-line self-tests and picture exports of the stage.
class KRSnapshot {
public:
    // Runs the harness the command line asks for and ends the process; none
    // is known yet, so it returns at once.
    static void runIfRequested() {}
};

} // namespace kr
