#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kr::test {

// True when an executable of that name is on PATH.
bool programOnPath(std::string_view name);

// A program a test runs as a peer, its standard output read through a pipe.
// It is killed and reaped when the object goes, so a test never leaves it behind.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard output until done(text so far) holds, the output ends or
    // the limit passes; returns everything read.
    std::string readUntil(const std::function<bool(const std::string&)>& done,
                          Clock::duration limit);
    // Reads until the output holds `part` (or ends, or the limit passes).
    std::string readUntilPrinted(const std::string& part, Clock::duration limit);

    // The exit code (128 + signal when killed) once the program has ended within
    // the limit, else nothing.
    std::optional<int> waitForExit(Clock::duration limit);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
    std::optional<int> status_;
};

} // namespace kr::test
