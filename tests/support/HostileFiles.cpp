/*
 * Creates awkward files for loader tests and runs code in a child process with limits on time and
 * memory. The child sends its standard output through a pipe, followed by a line with its memory
 * growth; the parent collects the text until the pipe closes or time runs out, reaps the child and
 * splits that line off. A failing body thus costs the child, and the test reads the outcome from
 * BoundedRun.
 */
#include "support/HostileFiles.h"

#include "Platform/Audio/SanitizerBuild.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kr::test {

namespace {

#if defined(KR_ADDRESS_SANITIZER) || defined(KR_THREAD_SANITIZER)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

// Beyond what the child maps at the start: room for the loader's own threads
// and buffers, far below a 1 GiB read.
constexpr rlim_t kAddressSpaceHeadroom = rlim_t{512} << 20;

long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives this in KiB. It is a high-water mark, so a difference of two readings leaves out
    // memory that fits under the earlier peak.
    return usage.ru_maxrss;
}

rlim_t mappedBytes() {
    FILE* status = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (status) {
        // The first field is the total mapped size in pages: 50000 pages of 4096 bytes make
        // 204800000 bytes. If it cannot be read the result is 0.
        if (std::fscanf(status, "%lu", &pages) != 1) pages = 0;
        std::fclose(status);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace

void makeHostile(const std::filesystem::path& path, Hostile kind) {
    bool made = false;
    switch (kind) {
    case Hostile::hugeSparse: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Sets the length without writing data, so the file takes up almost no disk space.
        made = fd >= 0 && ::ftruncate(fd, off_t{1} << 30) == 0;
        if (fd >= 0) ::close(fd);
        break;
    }
    case Hostile::linkToDevZero:
        made = ::symlink("/dev/zero", path.c_str()) == 0;
        break;
    case Hostile::fifo:
        made = ::mkfifo(path.c_str(), 0644) == 0;
        break;
    case Hostile::folder:
        // Gives false when the folder already exists, which ends in the exception below.
        made = std::filesystem::create_directory(path);
        break;
    }
    if (!made) throw std::runtime_error("cannot make " + describe(kind) + " at " + path.string());
}

std::string describe(Hostile kind) {
    switch (kind) {
    case Hostile::hugeSparse:
        return "a 1 GiB sparse file";
    case Hostile::linkToDevZero:
        return "a link to /dev/zero";
    case Hostile::fifo:
        return "a FIFO";
    case Hostile::folder:
        return "a folder";
    }
    return "?";
}

const std::vector<Hostile>& allHostileKinds() {
    static const std::vector<Hostile> kinds = {Hostile::hugeSparse, Hostile::linkToDevZero,
                                               Hostile::fifo, Hostile::folder};
    return kinds;
}

BoundedRun runBounded(const std::function<void()>& body, std::chrono::milliseconds limit) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    // Empties the buffer before the fork; otherwise the child would inherit pending text and print
    // it into the pipe as its own.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        if (!kUnderSanitizer) {
            // Measured in the child, as the limit counts what is already mapped, including all it
            // inherited.
            const rlimit cap{mappedBytes() + kAddressSpaceHeadroom, RLIM_INFINITY};
            ::setrlimit(RLIMIT_AS, &cap);
        }
        const long before = peakResidentKiB();
        body();
        // The last line says how much memory the body took.
        std::printf("\nextra KiB %ld\n", peakResidentKiB() - before);
        // Needed because _exit does not flush stdio buffers; it also skips the exit handlers and
        // static destructors inherited from the test program.
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(output[1]);

    BoundedRun run;
    std::string text;
    bool ended = false; // the child's output closed: it exited
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Worked out afresh on each pass, so a child that keeps printing cannot extend the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{output[0], POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[4096];
        const ssize_t n = ::read(output[0], chunk, sizeof chunk);
        // Read returns 0 once no write end is open, which is why the parent closes its own copy
        // before this loop.
        if (n <= 0) {
            ended = true;
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(output[0]);
    // Without this the waitpid below could block for as long as the body hangs.
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal closes its output too, so the status is checked as well; in that
    // case exitCode stays -1.
    if (ended && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
        run.finished = true;
    }
    // Searches from the end, so similar text printed by the body is left alone.
    const auto tail = text.rfind("\nextra KiB ");
    if (tail != std::string::npos) {
        // The marker is 11 characters long, newline included. From "ok\nextra KiB 120\n" this
        // reads 120 and leaves "ok" as the printed text.
        run.extraMemoryKiB = std::stol(text.substr(tail + 11));
        text.erase(tail);
    }
    run.printed = std::move(text);
    return run;
}

} // namespace kr::test
