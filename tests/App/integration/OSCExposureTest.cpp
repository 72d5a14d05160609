// The program's OSC listener as another host on the network would meet it:
// the test's thread and the program run in a private network namespace whose
// loopback carries one more address, standing in for the machine's address
// on the local network.
#include "App/AppRig.h"
#include "OSC/OSCEncode.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrivateNetwork.h"
#include "support/TestPaths.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kr {
namespace {

using testing::HasSubstr;

constexpr uint16_t kOSCPort = 9000;
constexpr uint16_t kDiagPort = 9080;
constexpr const char* kNetworkAddress = "10.77.0.1";

// GET /state of the program's diagnostics server, or nothing while it does not answer.
std::optional<nlohmann::json> state() {
    try {
        asio::io_context context;
        asio::ip::tcp::socket socket(context);
        socket.connect({asio::ip::make_address("127.0.0.1"), kDiagPort});
        // A reply that does not come is asked for again.
        const timeval limit{2, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string request = "GET /state HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        asio::write(socket, asio::buffer(request));
        std::string reply;
        asio::error_code end;
        asio::read(socket, asio::dynamic_buffer(reply), end);
        const size_t body = reply.find("\r\n\r\n");
        if (body == std::string::npos) return std::nullopt;
        auto document = nlohmann::json::parse(reply.substr(body + 4));
        if (!document.contains("trackCount") || !document.contains("playing")) return std::nullopt;
        return document;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

nlohmann::json stateWhen(const std::function<bool(const nlohmann::json&)>& condition) {
    std::optional<nlohmann::json> seen;
    EXPECT_TRUE(test::eventually([&] {
        seen = state();
        return seen && condition(*seen);
    })) << (seen ? seen->dump() : "no state");
    return seen.value_or(nlohmann::json::object());
}

// The process's UDP sockets on the port.
std::set<std::string> udpListeners(pid_t pid, uint16_t port) {
    std::set<std::string> found;
    for (const auto& local : test::listeningAddresses(pid, test::Transport::udp))
        if (local.ends_with(":" + std::to_string(port))) found.insert(local);
    return found;
}

void send(const std::string& host, const std::string& address) {
    asio::io_context context;
    const asio::ip::udp::endpoint to(asio::ip::make_address(host), kOSCPort);
    asio::ip::udp::socket socket(context, to.protocol());
    socket.send_to(asio::buffer(OSCEncode::message(address, {})), to);
}

class OSCExposure : public testing::TestWithParam<bool> {};

TEST_P(OSCExposure, AnotherHostReachesTheListenerOnlyWhenTheNetworkIsAskedFor) {
    const bool onNetwork = GetParam();
    const test::PrivateNetwork network({std::string(kNetworkAddress) + "/32"});
    if (!network.entered()) GTEST_SKIP() << "no private network namespace: needs CAP_SYS_ADMIN";
    test::AppRig rig([&](KorvalinConfig& config) {
        config.oscPort = kOSCPort;
        config.diagPort = kDiagPort;
        config.oscListenOnNetwork = onNetwork;
    });
    const test::ProgramEnvironment environment(rig);
    test::ChildProcess program({test::korvalinExecutable()});
    const std::string line = std::string("OSC: listening on udp/9000 ") +
                             (onNetwork ? "(network)" : "(this computer only)");
    ASSERT_THAT(program.readUntil(
                    [&](const std::string& text) { return text.find(line) != std::string::npos; },
                    test::kHangLimit),
                HasSubstr(line));

    const auto listeners = udpListeners(program.pid(), kOSCPort);
    if (onNetwork)
        EXPECT_THAT(listeners,
                    testing::ElementsAre(testing::AnyOf("*:9000", "[::]:9000", "0.0.0.0:9000")));
    else
        EXPECT_EQ(listeners, (std::set<std::string>{"127.0.0.1:9000", "[::1]:9000"}));

    const int64_t tracks = stateWhen([](const auto&) { return true; })["trackCount"];
    send(kNetworkAddress, "/kr/action/track_add");
    if (onNetwork) {
        stateWhen([&](const auto& s) { return s["trackCount"] == tracks + 1; });
    } else {
        // The datagram from the network went first; a later one from this
        // computer plays, and by then the first has added nothing.
        send("127.0.0.1", "/kr/playStop");
        const auto after = stateWhen([](const auto& s) { return s["playing"] == true; });
        EXPECT_EQ(after["trackCount"], tracks);
    }
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.waitForExit(test::kHangLimit), 0);
}

INSTANTIATE_TEST_SUITE_P(DefaultAndNetwork, OSCExposure, testing::Bool(), [](const auto& info) {
    return info.param ? "OnNetwork" : "ThisComputer";
});

} // namespace
} // namespace kr
