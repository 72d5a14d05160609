#pragma once

#include "support/Eventually.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kr::test {

// The kinds of file a user (or a crash, or a bad disk) may leave where the
// program expects one of its own.
enum class Hostile { hugeSparse, linkToDevZero, fifo, folder };

// Puts a hostile file at `path`: a 1 GiB sparse file made with ftruncate, a
// link to /dev/zero, a FIFO or a folder.
void makeHostile(const std::filesystem::path& path, Hostile kind);
std::string describe(Hostile kind);
const std::vector<Hostile>& allHostileKinds();

// What a body run in a bounded child process did.
struct BoundedRun {
    bool finished = false; // within the time limit, and exited normally
    int exitCode = -1;
    std::string printed;     // its standard output
    long extraMemoryKiB = 0; // peak resident memory beyond the start
};

// Runs body in a forked child whose address space is capped (so an unbounded
// read fails the child instead of the machine; not under sanitizers, which
// reserve address space of their own) and kills it after `limit`.
BoundedRun runBounded(const std::function<void()>& body,
                      std::chrono::milliseconds limit = kHangLimit);

// The extra memory a loader of the program's own files may take.
inline constexpr long kLoaderMemoryKiB = 64 * 1024;

} // namespace kr::test
