#include "Diag/DiagPage.h"
#include "Diag/DiagResponse.h"
#include "Diag/DiagRig.h"
#include "Diag/DiagStateDocument.h"
#include "Platform/Files/DescriptorLimit.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <gmock/gmock.h>
#include <ifaddrs.h>
#include <map>
#include <random>
#include <regex>

namespace kr {
namespace {

using namespace std::chrono_literals;
using test::LoopbackClient;
using test::MainPump;
using testing::HasSubstr;
using testing::StartsWith;

constexpr auto kStreamHeadSize = 133u;

// A server on a free loopback port over a looper state with one track, its
// ticks driven by hand.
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
    static bool hasHead(const std::string& text) { return text.size() >= kStreamHeadSize; }
    std::string currentDocument() {
        std::optional<std::string> text;
        pump.run([&] { text = DiagStateDocument::build(*state).text(); });
        return *text;
    }

    // A stream client whose head has come: the server counts it from now on.
    std::unique_ptr<LoopbackClient> streamClient(int receiveBuffer = 0) {
        auto client = std::make_unique<LoopbackClient>(port, receiveBuffer);
        client->send("GET /stream HTTP/1.1\r\n\r\n");
        client->readUntil(hasHead);
        EXPECT_EQ(client->text().substr(0, kStreamHeadSize), DiagResponse::kEventStreamHead);
        return client;
    }
    void tick() { ticks.advance(DiagServer::kPushInterval); }
    // Returns once the server has handled the work posted to it before: it
    // answers a request that comes after.
    void settle() {
        EXPECT_THAT(test::exchange(port, "GET /settle HTTP/1.1\r\n\r\n"),
                    StartsWith("HTTP/1.1 404"));
    }
    // Ticks until done() holds. A tick whose document the main thread did not
    // build in time sends nothing, so what counts is the condition, not the ticks.
    bool tickUntil(const std::function<bool()>& done) {
        return test::eventually([&] {
            tick();
            settle();
            return done();
        });
    }
    // How many documents the server asks the main thread for over these ticks.
    int documentsBuiltBy(int tickCount) {
        pump.run([] {});
        const int before = pump.ran;
        for (int i = 0; i < tickCount; ++i)
            tick();
        settle();
        pump.run([] {});
        return pump.ran - before;
    }

    test::MainPump pump;
    std::shared_ptr<LooperState> state = std::make_shared<LooperState>();
    uint16_t port = test::freePort();
    ManualMainQueue ticks;
    std::unique_ptr<DiagServer> server = std::make_unique<DiagServer>(port, state, &ticks);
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
    // A main thread too busy to build the document in time gets "{}", as it
    // should: then the request is made again.
    std::string response;
    ASSERT_TRUE(test::eventually([&] {
        LoopbackClient client(port);
        client.send("GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
        response = client.readAll();
        EXPECT_TRUE(client.closedByServer());
        return body(response) != "{}";
    }));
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
    const std::string answer = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                               "Access-Control-Allow-Origin: *\r\n\r\n";
    for (const char* request : {"POST /state HTTP/1.1\r\n\r\n", "get / HTTP/1.1\r\n\r\n"}) {
        LoopbackClient client(port);
        client.send(request);
        EXPECT_EQ(
            client.readUntil([&](const std::string& text) { return text.size() >= answer.size(); }),
            answer)
            << request;
        // A second request on it gets no answer, and the server keeps it open.
        client.send("GET /state HTTP/1.1\r\n\r\n");
        settle();
        EXPECT_EQ(client.readNow(), answer) << request;
        EXPECT_FALSE(client.closedByServer()) << request;
        // Once the peer is done, the server lets it go.
        client.shutdownSending();
        EXPECT_EQ(client.readAll(), answer) << request;
        EXPECT_TRUE(client.closedByServer()) << request;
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
        // Whatever the answer, even a 405, the server closes once the peer is done.
        client.shutdownSending();
        client.readAll();
        EXPECT_TRUE(client.closedByServer()) << round;
    }
    EXPECT_THAT(test::exchange(port, "GET /state HTTP/1.1\r\n\r\n"), StartsWith("HTTP/1.1 200"));
}

TEST_F(DiagServerTest, StreamClientsGetTheSameEventsAndAloneOnceTheOtherLeaves) {
    // Every main-thread turn moves the head, so every tick's document differs.
    pump.run([&] { pump.everyTurn = [&] { state->headPos = state->headPos + 1; }; });
    auto first = streamClient(), second = streamClient();
    ASSERT_TRUE(tickUntil([&] {
        return events(first->readNow()).size() >= 6 && events(second->readNow()).size() >= 6;
    }));
    const auto a = events(first->text()), b = events(second->text());
    EXPECT_THAT(a[0], StartsWith("event: state\ndata: {\"activeTrack\":"));
    // Both came before the first tick: the same events, byte for byte.
    EXPECT_EQ(std::vector(a.begin(), a.begin() + 6), std::vector(b.begin(), b.begin() + 6));

    first->close();
    const size_t before = events(second->readNow()).size();
    ASSERT_TRUE(tickUntil([&] { return events(second->readNow()).size() >= before + 4; }));
    EXPECT_FALSE(second->closedByServer());

    // With no clients left, once the server has seen them go, no document is built.
    second->close();
    ASSERT_TRUE(test::eventually([&] { return documentsBuiltBy(1) == 0; }));
    EXPECT_EQ(documentsBuiltBy(20), 0);
    pump.run([&] { pump.everyTurn = nullptr; });
}

TEST_F(DiagServerTest, WithoutClientsNoDocumentIsEverBuilt) {
    EXPECT_EQ(documentsBuiltBy(20), 0);
    EXPECT_EQ(pump.ran, 0);
}

TEST_F(DiagServerTest, ABusyMainThreadGivesAnEmptyDocumentAndNoEvents) {
    auto stream = streamClient();
    pump.run([&] { state->headPos = 1; });
    ASSERT_TRUE(tickUntil([&] { return events(stream->readNow()).size() >= 1; }));
    // Every tick so far has been handled and its event sent.
    pump.run([] {});
    settle();
    stream->readNow();
    const size_t before = events(stream->text()).size();

    MainPump::Hold busy(pump);
    for (int i = 0; i < 3; ++i)
        tick();
    const auto response = test::exchange(port, "GET /state HTTP/1.1\r\n\r\n");
    EXPECT_EQ(fields(response)["Content-Length"], "2");
    EXPECT_EQ(body(response), "{}");
    settle();
    EXPECT_EQ(events(stream->readNow()).size(), before);

    // Afterwards the stream goes on, and late builders leave no trace.
    busy.release();
    pump.run([&] { state->headPos = 777; });
    ASSERT_TRUE(tickUntil([&] { return events(stream->readNow()).size() > before; }));
    const auto resumed = events(stream->text());
    for (size_t i = before; i < resumed.size(); ++i)
        EXPECT_THAT(resumed[i], HasSubstr(R"("head":777,)"));
    EXPECT_FALSE(stream->closedByServer());
}

TEST_F(DiagServerTest, StopReturnsWhileADocumentWaitsOnABusyMainThread) {
    auto stream = streamClient();
    MainPump::Hold busy(pump);
    tick();
    // stop() must not wait for the main thread; if it did, only the release would end it.
    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    ASSERT_EQ(stopped.wait_for(test::kHangLimit), std::future_status::ready);
    stream->readAll();
    EXPECT_TRUE(stream->closedByServer());
    EXPECT_FALSE(LoopbackClient(port).connected());
}

// Documents of 60 kB fill the socket buffers of a client that does not read
// within a few ticks.
class DiagServerLargeDocumentTest : public DiagServerTest {
protected:
    void SetUp() override {
        DiagServerTest::SetUp();
        pump.run([&] { state->oscOutHost = std::string(60000, 'h'); });
    }
};

TEST_F(DiagServerLargeDocumentTest, AReaderSlowerThanTheTicksGetsTheNewestEventAndStays) {
    auto reader = streamClient();
    pump.run([&] { pump.everyTurn = [&] { state->headPos = state->headPos + 1; }; });
    for (int i = 0; i < 40; ++i) {
        tick();
        settle();
    }
    pump.run([&] { pump.everyTurn = nullptr; });
    pump.run([&] { state->headPos = 777; });
    ASSERT_TRUE(tickUntil([&] {
        const auto got = events(reader->readNow());
        return reader->closedByServer() ||
               (!got.empty() && got.back().find(R"("head":777,)") != std::string::npos);
    }));
    EXPECT_FALSE(reader->closedByServer());
    // Events a reader could not take in time were replaced by newer ones, not piled up.
    EXPECT_LT(events(reader->text()).size(), 40u);
}

TEST_F(DiagServerLargeDocumentTest, AClientThatStopsReadingIsDroppedAlone) {
    auto stalled = streamClient(4096), reader = streamClient();
    // The reader takes in what came every ten ticks, the stalled one nothing.
    // The stalled one's buffers fill within the first few ticks, so these
    // ticks drop it however slowly they run.
    for (int i = 1; i <= DiagServer::kStalledTicks + 10; ++i) {
        tick();
        if (i % 10 == 0) {
            settle();
            reader->readNow();
        }
    }
    const auto backlog = stalled->readAll();
    EXPECT_TRUE(stalled->closedByServer());
    // What reached it is bounded by two events and the socket buffers.
    EXPECT_LT(backlog.size(), 1024u * 1024);

    const size_t before = events(reader->readNow()).size();
    EXPECT_GT(before, 0u);
    ASSERT_TRUE(tickUntil([&] { return events(reader->readNow()).size() > before; }));
    EXPECT_FALSE(reader->closedByServer());
}

// Descriptors this process has open.
size_t openDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

TEST_F(DiagServerTest, ManyIdleConnectionsCloseTheOldestAndStateStillAnswers) {
    // More than the usual soft limit of 1,024 descriptors, server and clients together.
    raiseDescriptorLimit();
    constexpr size_t kIdle = 1100;
    const size_t held = openDescriptors();
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (size_t i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    // Accepted after all of them, so each has been taken in or closed by now.
    EXPECT_THAT(test::exchange(port, "GET /state HTTP/1.1\r\n\r\n"), StartsWith("HTTP/1.1 200"));
    EXPECT_LE(openDescriptors() - held - kIdle, DiagServer::kConnectionLimit);

    // The /state request took the place of one more: the newest 63 are held.
    const size_t kept = DiagServer::kConnectionLimit - 1;
    for (size_t i = 0; i < kIdle - kept; ++i) {
        EXPECT_EQ(idle[i]->readAll(), "") << i;
        EXPECT_TRUE(idle[i]->closedByServer()) << i;
    }
    for (size_t i = kIdle - kept; i < kIdle; ++i)
        EXPECT_FALSE(idle[i]->readNow().size() || idle[i]->closedByServer()) << i;

    // Five seconds on, the silent ones are gone too.
    ticks.advance(DiagServer::kRequestTimeout);
    settle();
    for (size_t i = kIdle - kept; i < kIdle; ++i) {
        EXPECT_EQ(idle[i]->readAll(), "") << i;
        EXPECT_TRUE(idle[i]->closedByServer()) << i;
    }
    EXPECT_LE(openDescriptors() - held - kIdle, 1u);
}

TEST_F(DiagServerTest, AConnectionThatSendsNoRequestIsClosedAfterFiveSeconds) {
    const auto half = std::chrono::milliseconds(DiagServer::kRequestTimeout) / 2;
    LoopbackClient early(port);
    settle(); // taken in at 0 s
    ticks.advance(half);
    LoopbackClient late(port), answered(port);
    answered.send("POST / HTTP/1.1\r\n\r\n");
    answered.readUntil([](const std::string& text) { return text.ends_with("\r\n\r\n"); });
    settle(); // taken in at 2.5 s

    ticks.advance(half - DiagServer::kPushInterval);
    settle();
    EXPECT_EQ(early.readNow(), "");
    EXPECT_FALSE(early.closedByServer());

    ticks.advance(DiagServer::kPushInterval);
    EXPECT_EQ(early.readAll(), "");
    EXPECT_TRUE(early.closedByServer());
    settle();
    EXPECT_FALSE(late.readNow().size() || late.closedByServer());

    ticks.advance(half);
    EXPECT_EQ(late.readAll(), "");
    EXPECT_TRUE(late.closedByServer());
    // A connection that has made its request is not timed out.
    ticks.advance(DiagServer::kRequestTimeout);
    settle();
    answered.readNow();
    EXPECT_FALSE(answered.closedByServer());
}

TEST_F(DiagServerTest, StreamClientsBeyondTheLimitAreRefusedWith503) {
    std::vector<std::unique_ptr<LoopbackClient>> streams;
    for (size_t i = 0; i + 1 < DiagServer::kConnectionLimit; ++i)
        streams.push_back(streamClient());
    LoopbackClient refused(port);
    refused.send("GET /stream HTTP/1.1\r\n\r\n");
    const auto answer = refused.readAll();
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));
    EXPECT_EQ(fields(answer)["Connection"], "close");
    EXPECT_TRUE(refused.closedByServer());
    // A request still has its place, and the clients are all served.
    EXPECT_EQ(body(test::exchange(port, "GET /state HTTP/1.1\r\n\r\n")), currentDocument());
    ASSERT_TRUE(tickUntil([&] {
        return std::ranges::all_of(streams,
                                   [](auto& s) { return events(s->readNow()).size() >= 1; });
    }));

    // Once one leaves, a new stream client is taken.
    streams.front()->close();
    ASSERT_TRUE(test::eventually([&] {
        LoopbackClient next(port);
        next.send("GET /stream HTTP/1.1\r\n\r\n");
        return next.readUntil(hasHead).starts_with(DiagResponse::kEventStreamHead);
    }));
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
