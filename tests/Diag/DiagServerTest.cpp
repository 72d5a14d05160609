#include "Diag/DiagPage.h"
#include "Diag/DiagRig.h"
#include "Diag/DiagStateDocument.h"

#include <gmock/gmock.h>
#include <ifaddrs.h>
#include <map>
#include <random>
#include <regex>

namespace kr {
namespace {

using namespace std::chrono_literals;
using test::LoopbackClient;
using testing::HasSubstr;
using testing::StartsWith;

constexpr auto kStreamHeadSize = 133u;

// A server on a free loopback port over a looper state with one track.
class DiagServerTest : public testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        server->start();
        startLines = testing::internal::GetCapturedStdout();
    }
    void TearDown() override { server.reset(); }

    // The events of a stream, with the head taken off.
    static std::vector<std::string> events(const std::string& stream) {
        std::vector<std::string> found;
        const std::string text = stream.substr(std::min<size_t>(stream.size(), kStreamHeadSize));
        size_t at = 0;
        for (size_t end; (end = text.find("\n\n", at)) != std::string::npos; at = end + 2)
            found.push_back(text.substr(at, end + 2 - at));
        return found;
    }
    static auto hasEvents(size_t count) {
        return [count](const std::string& text) { return events(text).size() >= count; };
    }
    std::string currentDocument() {
        std::optional<std::string> text;
        pump.run([&] { text = DiagStateDocument::build(*state).text(); });
        return *text;
    }

    test::MainPump pump;
    std::shared_ptr<LooperState> state = std::make_shared<LooperState>();
    uint16_t port = test::freePort();
    std::unique_ptr<DiagServer> server = std::make_unique<DiagServer>(port, state);
    std::string startLines;
};

// Header fields of a response, by name.
std::map<std::string, std::string> fields(const std::string& response) {
    std::map<std::string, std::string> found;
    const auto head = response.substr(0, response.find("\r\n\r\n"));
    std::regex field("\r\n([^:]+): ([^\r]*)");
    for (std::sregex_iterator it(head.begin(), head.end(), field), end; it != end; ++it)
        found[(*it)[1]] = (*it)[2];
    return found;
}

std::string body(const std::string& response) {
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

TEST_F(DiagServerTest, StateAnswersTheCurrentDocumentAndCloses) {
    EXPECT_EQ(startLines, "diag: http://127.0.0.1:" + std::to_string(port) + "/\n");
    pump.run([&] {
        state->headPos = 1234;
        state->trackCount = 2;
        state->syncedTrackVols = {0.5f, 0.25f};
    });
    LoopbackClient client(port);
    client.send("GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
    const auto response = client.readAll();
    EXPECT_TRUE(client.closedByServer());
    EXPECT_THAT(response, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(fields(response), (std::map<std::string, std::string>{
                                    {"Access-Control-Allow-Origin", "*"},
                                    {"Connection", "close"},
                                    {"Content-Length", std::to_string(body(response).size())},
                                    {"Content-Type", "application/json"}}));
    EXPECT_EQ(body(response), currentDocument());
    EXPECT_THAT(body(response), HasSubstr(R"("head":1234,)"));
}

TEST_F(DiagServerTest, PageAndUnknownTargets) {
    const auto page = test::exchange(port, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_THAT(page, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(fields(page)["Content-Type"], "text/html; charset=utf-8");
    EXPECT_EQ(body(page), diagPage());

    for (const char* target : {"/state?x=1", "/state/", "/nope", "/STATE", "*"}) {
        const auto response =
            test::exchange(port, std::string("GET ") + target + " HTTP/1.1\r\n\r\n");
        EXPECT_THAT(response, StartsWith("HTTP/1.1 404 Not Found\r\n")) << target;
        EXPECT_EQ(fields(response)["Connection"], "close") << target;
        EXPECT_EQ(body(response), "not found") << target;
    }
}

TEST_F(DiagServerTest, OtherMethodsGet405AndStayOpenUntilThePeerCloses) {
    for (const char* request : {"POST /state HTTP/1.1\r\n\r\n", "get / HTTP/1.1\r\n\r\n"}) {
        LoopbackClient client(port);
        client.send(request);
        const auto response = client.readFor(300ms);
        EXPECT_EQ(response, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                            "Access-Control-Allow-Origin: *\r\n\r\n")
            << request;
        EXPECT_FALSE(client.closedByServer()) << request;
        // A second request on it gets no answer.
        client.send("GET /state HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.readFor(200ms), response);
    }
}

TEST_F(DiagServerTest, RequestsWithoutAUsableLineAreClosedUnanswered) {
    const std::vector<std::string> requests = {
        "GET",
        "\r\n",
        "GET /\xFF HTTP/1.1\r\n\r\n",
        "   \r\n",
        std::string(4096, 'A'),
        std::string(3, '\0'),
    };
    for (const auto& request : requests) {
        LoopbackClient client(port);
        client.send(request);
        EXPECT_EQ(client.readAll(), "") << request;
        EXPECT_TRUE(client.closedByServer()) << request;
    }
    LoopbackClient silent(port);
    silent.close();
    // The server still answers after all that.
    EXPECT_THAT(test::exchange(port, "GET /nope\r\n"), StartsWith("HTTP/1.1 404"));
}

TEST_F(DiagServerTest, OversizedAndGarbageRequestsNeverStopTheServer) {
    // Only the first read counts: a long request still gets its answer.
    std::string longRequest =
        "GET /nope HTTP/1.1\r\nX-Pad: " + std::string(20000, 'x') + "\r\n\r\n";
    LoopbackClient big(port);
    big.send(longRequest.substr(0, 4096));
    EXPECT_THAT(big.readAll(), StartsWith("HTTP/1.1 404"));

    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        std::string bytes(1 + rng() % 6000, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        LoopbackClient client(port);
        if (round % 2) bytes.insert(0, "GET /state HTTP/1.1\r\n");
        client.send(bytes.substr(0, 1 + rng() % bytes.size()));
        client.readAll(1s);
    }
    EXPECT_THAT(test::exchange(port, "GET /state HTTP/1.1\r\n\r\n"), StartsWith("HTTP/1.1 200"));
}

TEST_F(DiagServerTest, StreamClientsGetTheSameEventsAndAloneOnceTheOtherLeaves) {
    // Every main-thread turn moves the head, so every tick's document differs.
    pump.run([&] { pump.everyTurn = [&] { state->headPos = state->headPos + 1; }; });
    LoopbackClient first(port), second(port);
    first.send("GET /stream HTTP/1.1\r\n\r\n");
    second.send("GET /stream HTTP/1.1\r\n\r\n");
    first.readUntil(hasEvents(6), 3s);
    second.readUntil(hasEvents(6), 3s);
    for (const auto* client : {&first, &second})
        EXPECT_EQ(
            client->text().substr(0, kStreamHeadSize),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "Connection: keep-alive\r\nAccess-Control-Allow-Origin: *\r\n\r\n");

    const auto a = events(first.text()), b = events(second.text());
    ASSERT_GE(a.size(), 6u);
    ASSERT_GE(b.size(), 6u);
    EXPECT_THAT(a[0], StartsWith("event: state\ndata: {\"activeTrack\":"));
    // The lists are the same ticks, one perhaps starting a tick later.
    const auto start = std::find(a.begin(), a.end(), b[1]);
    ASSERT_NE(start, a.end());
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(*(start + static_cast<long>(i - 1)), b[i]);

    first.close();
    second.clearText();
    EXPECT_EQ(events(std::string(kStreamHeadSize, ' ') + second.readUntil(hasEvents(4), 3s)).size(),
              4u);
    second.close();
    // With no clients left, no document is built.
    std::this_thread::sleep_for(200ms);
    const int built = pump.ran;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pump.ran, built);
    pump.run([&] { pump.everyTurn = nullptr; });
}

TEST_F(DiagServerTest, WithoutClientsNoDocumentIsEverBuilt) {
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pump.ran, 0);
}

TEST_F(DiagServerTest, ABusyMainThreadGivesAnEmptyDocumentAndNoEvents) {
    LoopbackClient stream(port);
    stream.send("GET /stream HTTP/1.1\r\n\r\n");
    stream.readUntil(hasEvents(1), 3s);

    pump.block(600ms);
    stream.readFor(20ms); // an event built just before
    stream.clearText();
    const auto response = test::exchange(port, "GET /state HTTP/1.1\r\n\r\n");
    EXPECT_EQ(fields(response)["Content-Length"], "2");
    EXPECT_EQ(body(response), "{}");
    EXPECT_EQ(stream.readFor(250ms), "");

    // Afterwards the stream goes on, and late builders leave no trace.
    pump.run([&] { state->headPos = 777; });
    stream.readUntil(hasEvents(2), 3s);
    const auto resumed = events(std::string(kStreamHeadSize, ' ') + stream.text());
    ASSERT_FALSE(resumed.empty());
    EXPECT_THAT(resumed.back(), HasSubstr(R"("head":777,)"));
}

TEST_F(DiagServerTest, StopReturnsWhileADocumentWaitsOnABusyMainThread) {
    LoopbackClient stream(port);
    stream.send("GET /stream HTTP/1.1\r\n\r\n");
    stream.readUntil(hasEvents(1), 3s);
    auto mainFinished = std::make_shared<std::atomic<bool>>(false);
    pump.block(1500ms, mainFinished);
    server->stop();
    EXPECT_FALSE(*mainFinished);
    stream.readAll(1s);
    EXPECT_TRUE(stream.closedByServer());
    EXPECT_FALSE(LoopbackClient(port).connected());
}

TEST_F(DiagServerTest, AClientThatStopsReadingIsDroppedAlone) {
    // Large documents fill a stalled client's backlog quickly.
    pump.run([&] { state->oscOutHost = std::string(60000, 'h'); });
    LoopbackClient stalled(port, 4096), reader(port);
    stalled.send("GET /stream HTTP/1.1\r\n\r\n");
    reader.send("GET /stream HTTP/1.1\r\n\r\n");
    // The reader keeps reading while the stalled one does not.
    reader.readUntil(hasEvents(40), 5s);
    EXPECT_GE(events(reader.text()).size(), 40u);
    EXPECT_FALSE(reader.closedByServer());

    const auto backlog = stalled.readAll(3s);
    EXPECT_TRUE(stalled.closedByServer());
    // What reached it is bounded by the backlog and the socket buffers.
    EXPECT_LT(backlog.size(), 2u * 1024 * 1024);
}

TEST_F(DiagServerTest, AGoneLooperStateGivesAnEmptyDocument) {
    pump.run([&] { state.reset(); });
    EXPECT_EQ(body(test::exchange(port, "GET /state HTTP/1.1\r\n\r\n")), "{}");
}

// The first IPv4 address of this machine that is not loopback, if any.
std::optional<in_addr_t> outsideAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<in_addr_t> found;
    for (auto* it = list; it && !found; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        const auto address = reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        if ((ntohl(address) >> 24) != 127) found = address;
    }
    freeifaddrs(list);
    return found;
}

TEST_F(DiagServerTest, OnlyTheLoopbackInterfaceIsServed) {
    const auto outside = outsideAddress();
    if (!outside) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    EXPECT_FALSE(LoopbackClient(port, 0, *outside).connected());
    EXPECT_TRUE(LoopbackClient(port).connected());
}

TEST(DiagServer, AFailedStartPrintsALineAndTheProgramGoesOn) {
    test::MainPump pump;
    auto state = std::make_shared<LooperState>();
    asio::io_context context;
    asio::ip::tcp::acceptor taken(context, {asio::ip::address_v4::loopback(), 0});
    const auto port = taken.local_endpoint().port();

    DiagServer busy(port, state), invalid(0, state);
    testing::internal::CaptureStdout();
    busy.start();
    invalid.start();
    const auto lines = testing::internal::GetCapturedStdout();
    EXPECT_THAT(lines, StartsWith("diag: listener failed: "));
    EXPECT_THAT(lines, testing::EndsWith("\ndiag: invalid port 0\n"));
    busy.stop();
    invalid.stop();
}

} // namespace
} // namespace kr
