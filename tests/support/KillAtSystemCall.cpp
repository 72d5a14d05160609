#include "support/KillAtSystemCall.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kr::test {
namespace {

// The calls that can change a file or a folder. Only these stop the child, so
// the count does not move with the allocator's or the sanitizer's own calls,
// and a run costs a stop per change rather than one per call.
constexpr std::array<long, 25> kChangingCalls = {
    SYS_open,      SYS_openat,    SYS_creat,     SYS_write,    SYS_writev,
    SYS_pwrite64,  SYS_pwritev,   SYS_pwritev2,  SYS_rename,   SYS_renameat,
    SYS_renameat2, SYS_unlink,    SYS_unlinkat,  SYS_link,     SYS_linkat,
    SYS_symlink,   SYS_symlinkat, SYS_mkdir,     SYS_mkdirat,  SYS_rmdir,
    SYS_truncate,  SYS_ftruncate, SYS_fallocate, SYS_sendfile, SYS_copy_file_range,
};

// In the child: each changing call stops for the tracer first.
void stopAtChangingCalls() {
    std::array<sock_filter, kChangingCalls.size() + 3> program{};
    size_t at = 0;
    program[at++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    for (size_t i = 0; i < kChangingCalls.size(); ++i) {
        // A match jumps to the trace return, past the remaining tests and the allow.
        const auto toTrace = static_cast<uint8_t>(kChangingCalls.size() - i);
        program[at++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                 static_cast<uint32_t>(kChangingCalls[i]), toTrace, 0);
    }
    program[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    program[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
    const sock_fprog filter{static_cast<unsigned short>(at), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
        ::_exit(125);
}

} // namespace

TracedRun runKilledAtSystemCall(const std::function<void()>& body, int64_t killAt) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP); // the tracer takes over here
        stopAtChangingCalls();
        body();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSTOPPED(status)) throw std::runtime_error("the traced child did not stop");
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL));

    TracedRun run;
    int deliver = 0;
    for (;;) {
        ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(intptr_t{deliver}));
        deliver = 0;
        if (::waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 125)
                throw std::runtime_error("the traced child could not install its filter");
            break;
        }
        if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
            deliver = WSTOPSIG(status); // the child's own signal goes on to it
            continue;
        }
        if (++run.systemCalls == killAt) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            run.killed = true;
            break;
        }
    }
    return run;
}

} // namespace kr::test
