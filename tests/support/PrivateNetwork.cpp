/*
 * Runs the ip and ss tools as child processes, to ready the loopback of a new network namespace
 * and to list the sockets a process listens on.
 */
#include "support/PrivateNetwork.h"

#include "support/ChildProcess.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>

namespace kr::test {

std::string runToEnd(const std::vector<std::string>& argv) {
    ChildProcess child(argv);
    // The predicate never holds, so no text in the output ends the read early.
    std::string out = child.readUntil([](const std::string&) { return false; }, kHangLimit);
    EXPECT_EQ(child.waitForExit(kHangLimit), 0) << argv[0] << ": " << out;
    return out;
}

PrivateNetwork::PrivateNetwork(const std::vector<std::string>& loopbackAddresses)
    : network_(CLONE_NEWNET) {
    // Outside a namespace of its own, the ip commands would act on the machine's real loopback.
    if (!network_.entered()) return;
    runToEnd({"ip", "link", "set", "lo", "up"});
    for (const auto& address : loopbackAddresses)
        runToEnd({"ip", "address", "add", address, "dev", "lo"});
}

std::set<std::string> listeningAddresses(pid_t pid, Transport transport) {
    std::istringstream lines(
        runToEnd({"ss", "-H", transport == Transport::tcp ? "-t" : "-u", "-l", "-n", "-p"}));
    std::set<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        // The comma ends the number, so pid 12 does not match "pid=123,".
        if (line.find("pid=" + std::to_string(pid) + ",") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string state, received, sent, local;
        if (fields >> state >> received >> sent >> local) found.insert(local);
    }
    return found;
}

} // namespace kr::test
