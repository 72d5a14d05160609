/*
 * Runs jackd as a child process: start() forks and executes it, then probes with a short-lived
 * client until it answers, while kill() signals and reaps it. A positive pid_ stands for a child
 * not yet reaped. Death by SIGKILL is remembered, and the destructor then starts the same name
 * once more and ends it with SIGTERM, so that the server clears its own registry entry.
 */
#include "support/JackDummyServer.h"

#include "Platform/Audio/JackClients.h"
#include "support/Eventually.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <jack/jack.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kr::test {

namespace {

// The process id keeps test programs running at once apart, the counter the servers within one.
std::string uniqueName() {
    static std::atomic<int> servers{0};
    return "kr-test-" + std::to_string(::getpid()) + "-" + std::to_string(++servers);
}

std::string jackdPath() {
    // execve does not search PATH, so the folders are tried here.
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const auto path = std::filesystem::path(folder) / "jackd";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "jackd";
}

bool answers(const std::string& name) {
    jack_client_t* client = openJackClient("kr-probe-wait", name);
    if (!client) return false;
    closeJackClient(client);
    return true;
}

} // namespace

JackDummyServer::JackDummyServer(int periodFrames, Stoppable stoppable)
    : name_(uniqueName()), periodFrames_(periodFrames), stoppable_(stoppable) {
}

JackDummyServer::~JackDummyServer() {
    if (!isRunning() && leftInRegistry_) start();
    if (isRunning()) kill(SIGTERM);
    // The semaphores of clients that a killed server never closed.
    const std::string prefix = "jack_sem." + std::to_string(::getuid()) + "_" + name_ + "_";
    std::error_code error;
    // The prefix ends in an underscore, so that server 1 does not take the semaphores of server
    // 10.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error))
        if (entry.path().filename().string().starts_with(prefix))
            std::filesystem::remove(entry.path(), error);
}

bool JackDummyServer::start() {
    // Everything the child needs is built before fork: the test may run threads.
    const std::string program = jackdPath();
    std::vector<std::string> args{program, "--no-realtime",
                                  "-n",    name_,
                                  "-d",    "dummy",
                                  "-r",    "48000",
                                  "-p",    std::to_string(periodFrames_)};
    // These pointers lead into the strings of args, which must not change before the exec.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"JACK_NO_AUDIO_RESERVATION=1"};
    for (char** entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int deathSignal = stoppable_ == Stoppable::yes ? SIGKILL : SIGTERM;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The server ends with the test, even when the test crashes.
        ::prctl(PR_SET_PDEATHSIG, deathSignal);
        // A parent that died before the prctl call triggers no signal any more; the changed parent
        // id gives that away.
        if (::getppid() != parent) ::_exit(1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    leftInRegistry_ = false;
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (answers(name_)) return true;
        // Also catches a failed exec, which exits with 127, without waiting for the deadline.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1; // it gave up, cleaning up after itself
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Too late counts as failure; SIGKILL marks the registry entry for the destructor.
    kill(SIGKILL);
    return false;
}

void JackDummyServer::kill(int signal) {
    if (!isRunning()) return;
    // A stopped process keeps SIGTERM pending, so without this the waitpid below would block for
    // good.
    resume();
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    leftInRegistry_ = signal == SIGKILL;
}

void JackDummyServer::pause() {
    // On failure the assertion returns from the function, so nothing is stopped.
    ASSERT_TRUE(stoppable_ == Stoppable::yes) << "a stopped server must die with SIGKILL";
    if (!isRunning() || paused_) return;
    ::kill(pid_, SIGSTOP);
    paused_ = true;
}

void JackDummyServer::resume() {
    if (!paused_) return;
    ::kill(pid_, SIGCONT);
    paused_ = false;
}

} // namespace kr::test
