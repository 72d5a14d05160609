/*
 * Starts a program with its standard output on a pipe, collects that output and reaps the process.
 * Text gathers in one string across reads, and the exit status is kept once known, so both waits
 * can be repeated. The status also tells the destructor whether there is still a process to kill.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kr::test {

bool programOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view folders(path);
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const auto folder = folders.substr(0, colon);
        const auto candidate = std::filesystem::path(folder) / name;
        // Empty PATH entries are skipped, not taken as the current folder.
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return false;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made as its standard output
    // does not inherit the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    output_ = pipeFds[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int error = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The destructor does not run when a constructor throws, so the read end is closed here. The
    // spawn call returns its error instead of setting errno.
    if (error != 0) {
        ::close(output_);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess() {
    // After a reap the system may reuse the process ID, so only an unreaped child is signalled.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
}

std::string ChildProcess::readUntil(const std::function<bool(const std::string&)>& done,
                                    Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    // Tested before any read, so text from earlier calls can satisfy it at once.
    while (!done(text_)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd fd{.fd = output_, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        // A signal only interrupts the wait; the next round computes the time left anew.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[4096];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n <= 0) break; // the program closed its output
        text_.append(chunk, static_cast<std::size_t>(n));
    }
    return text_;
}

std::string ChildProcess::readUntilPrinted(const std::string& part, Clock::duration limit) {
    return readUntil([&](const std::string& text) { return text.find(part) != text.npos; }, limit);
}

std::optional<int> ChildProcess::waitForExit(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!status_) {
        int status = 0;
        // Checked before the deadline, so a limit of 0 still looks once. A program killed by
        // signal 9 gives 137. Output is not read here, so a child blocked on a full pipe does not
        // end.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // paces the checks only
    }
    return status_;
}

} // namespace kr::test
