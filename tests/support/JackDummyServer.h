#pragma once

#include <csignal>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/types.h>

namespace kr::test {

// A private JACK server with the dummy driver (48000 Hz, 256 frames unless
// told) under a name of its own, so that a test never touches another server.
// It goes when the object goes, or when the test process dies, and leaves
// nothing in JACK's registry, also after the test killed it with SIGKILL.
class JackDummyServer {
public:
    // A stoppable server dies with SIGKILL when the test process dies, as a
    // stopped one would keep a SIGTERM pending for good.
    enum class Stoppable { no, yes };

    explicit JackDummyServer(int periodFrames = 256, Stoppable stoppable = Stoppable::no);
    ~JackDummyServer();
    JackDummyServer(const JackDummyServer&) = delete;
    JackDummyServer& operator=(const JackDummyServer&) = delete;

    const std::string& name() const { return name_; }
    // Starts the server and waits until it answers (at most 10 s).
    bool start();
    // Sends the signal and waits until the server has gone; a stopped one
    // is continued first.
    void kill(int signal);
    bool isRunning() const { return pid_ > 0; }
    // SIGSTOP: the server runs no cycle and answers no request until
    // resume(); its clients hear nothing of it. Stoppable servers only.
    void pause();
    void resume();

private:
    std::string name_;
    int periodFrames_;
    Stoppable stoppable_;
    pid_t pid_ = -1;
    bool paused_ = false;
    // A server killed without cleaning up stays in JACK's registry until a
    // server of the same name starts.
    bool leftInRegistry_ = false;
};

// The two ways a server goes that loss tests try: killed and stopped.
struct ServerLoss {
    const char* name;
    int signal;
};

inline const auto kServerLosses =
    testing::Values(ServerLoss{"SIGKILL", SIGKILL}, ServerLoss{"SIGTERM", SIGTERM});

inline void PrintTo(const ServerLoss& loss, std::ostream* out) {
    *out << loss.name;
}

inline std::string serverLossName(const testing::TestParamInfo<ServerLoss>& info) {
    return info.param.name;
}

} // namespace kr::test
