#pragma once

#include <cstdint>
#include <functional>

namespace kr::test {

// What a traced child did.
struct TracedRun {
    int64_t systemCalls = 0; // changing calls entered, the fatal one included
    bool killed = false;
};

// Runs body in a forked child (its standard output to /dev/null) that the
// caller traces, and kills it with SIGKILL as it enters its killAt-th system
// call that can change the file system (open, write, rename, link, unlink and
// the like), counted from 1: the child ends exactly between two of its changes
// to the file system. A body that makes fewer such calls runs to its end, and
// the count says how many it made. The body must not start threads.
TracedRun runKilledAtSystemCall(const std::function<void()>& body, int64_t killAt);

} // namespace kr::test
