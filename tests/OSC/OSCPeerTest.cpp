// Interoperability with liblo's command-line peers over UDP on loopback.
#include "OSC/OSCEncode.h"
#include "OSC/OSCReader.h"
#include "OSCReceived.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <sstream>

namespace kr {
namespace {

using asio::ip::udp;
using test::ChildProcess;
using test::OSCReceived;
using namespace std::chrono_literals;

constexpr auto kPeerLimit = test::kHangLimit; // bounds every wait on a peer; only a hang reaches it

// One datagram from the socket, or nothing when none came within the limit.
std::optional<std::vector<std::uint8_t>> receiveDatagram(asio::io_context& context,
                                                         udp::socket& socket) {
    // The buffer is larger than a UDP payload can be, so a long datagram is not cut off and then
    // mistaken for a decoding error.
    std::vector<std::uint8_t> buffer(65536);
    std::optional<std::size_t> received;
    socket.async_receive(asio::buffer(buffer),
                         [&received](std::error_code error, std::size_t size) {
                             if (!error) received = size;
                         });
    // A context that ran out of work stays stopped, and a later run would return at once, so each
    // call restarts it first. run_for then returns as soon as the single receive completes, or
    // when the limit passes.
    context.restart();
    context.run_for(kPeerLimit);
    if (!received) {
        // After a timeout the receive is still pending and refers to buffer and received, which
        // are locals. Cancelling it and running the context until its handler has been called
        // keeps it from writing into them after the return.
        socket.cancel();
        context.restart();
        context.run();
        return std::nullopt;
    }
    buffer.resize(*received);
    return buffer;
}

struct OscsendCase {
    std::vector<std::string> message; // address, type tags, values
    std::vector<OSCReceived> expected;
};

TEST(OSCPeer, DatagramsFromOscsendDecode) {
    if (!test::programOnPath("oscsend")) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    asio::io_context context;
    udp::socket socket(context, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto port = std::to_string(socket.local_endpoint().port());

    const std::vector<OscsendCase> cases = {
        {{"/kr/playStop"}, {{"/kr/playStop", {}}}},
        {{"/kr/all", "ifsSTFNI", "-1", "2.5", "tape \xC3\xA9", "sym"},
         {{"/kr/all",
           {std::int64_t{-1}, 2.5f, std::string("tape \xC3\xA9"), std::string("sym"), true,
            false}}}},
        {{"/kr/track/0/vol", "fi", "0.5", "2147483647"},
         {{"/kr/track/0/vol", {0.5f, std::int64_t{2147483647}}}}},
        {{"/kr/double", "d", "1.5"}, {}},
        {{"/kr/int64", "h", "5"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"oscsend", "127.0.0.1", port};
        argv.insert(argv.end(), c.message.begin(), c.message.end());
        ChildProcess oscsend(argv);
        // The socket is bound before the peer starts, so the datagram waits in its queue while the
        // process exits. Receiving one datagram per run keeps each matched to its own case.
        ASSERT_EQ(oscsend.waitForExit(kPeerLimit), 0) << c.message[0];
        const auto datagram = receiveDatagram(context, socket);
        ASSERT_TRUE(datagram) << "nothing arrived for " << c.message[0];
        EXPECT_EQ(test::readPacket(*datagram), c.expected) << c.message[0];
    }
}

// The dumped lines without their leading receive time or trailing spaces.
std::vector<std::string> dumpedMessages(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        // A line without a space becomes empty. In the next step find_last_not_of gives npos for
        // such a line, and npos + 1 wraps to 0, so the erase stays valid.
        line.erase(0, space == std::string::npos ? line.size() : space + 1);
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

TEST(OSCPeer, OscdumpPrintsOurBundle) {
    if (!test::programOnPath("oscdump")) GTEST_SKIP() << "oscdump (liblo-tools) is not installed";
    asio::io_context context;
    udp::socket socket(context, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    // A free port for oscdump: ours, given up just before it starts.
    const auto port = [&context] {
        udp::socket probe(context, udp::endpoint(asio::ip::address_v4::loopback(), 0));
        return probe.local_endpoint().port();
    }();
    ChildProcess oscdump({"oscdump", "-L", std::to_string(port)});

    // The 5'000'000'000 is beyond a 32-bit int and is expected back as 2147483647. The nested
    // bundle's message is expected in its place between its neighbours.
    const auto bundle = OSCEncode::bundle(
        {OSCEncode::message("/kr/bpm", {120.0f, std::int64_t{4}, std::int64_t{1}}),
         OSCEncode::message("/kr/tracks",
                            {std::int64_t{3}, std::int64_t{-1}, std::int64_t{5'000'000'000}}),
         OSCEncode::bundle({OSCEncode::message("/kr/name", {std::string("tape \xC3\xA9")})}, 1),
         OSCEncode::message("/kr/flags", {})},
        1);
    // /kr/flags is the last message of the bundle, so its appearance means the ones before it were
    // printed too.
    const auto printedAll = [](const std::string& text) {
        return text.find("/kr/flags") != std::string::npos;
    };
    // oscdump may not listen yet when the first copy goes out; UDP drops it then.
    std::string text;
    const auto deadline = ChildProcess::Clock::now() + kPeerLimit;
    while (!printedAll(text) && ChildProcess::Clock::now() < deadline) {
        socket.send_to(asio::buffer(bundle), udp::endpoint(asio::ip::address_v4::loopback(), port));
        text = oscdump.readUntil(printedAll, 100ms); // paces the resends only
    }
    auto lines = dumpedMessages(text);
    ASSERT_GE(lines.size(), 4u) << text;
    // Resending can make oscdump print the bundle more than once, so only the first four lines are
    // compared. The size check above keeps resize from padding a short output with empty lines.
    lines.resize(4);
    EXPECT_EQ(lines, (std::vector<std::string>{"/kr/bpm fii 120.000000 4 1",
                                               "/kr/tracks iii 3 -1 2147483647",
                                               "/kr/name s \"tape \xC3\xA9\"", "/kr/flags"}));
}

} // namespace
} // namespace kr
