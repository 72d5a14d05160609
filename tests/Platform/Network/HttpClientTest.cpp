#include "Platform/Network/HttpClient.h"

#include "support/Eventually.h"
#include "support/HttpTestServer.h"
#include "support/ScopedEnv.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace kr {
namespace {

using Answer = test::HttpTestServer::Answer;

// Posts and gathers the results.
struct Poster {
    HttpClient client{"test.http"};
    std::mutex mutex;
    std::vector<HttpClient::Result> results;

    void post(const std::string& url, std::string body = "chunk") {
        HttpClient::Request request;
        request.url = url;
        request.headers = {"X-API-Key: k3y"};
        request.body = std::move(body);
        client.post(std::move(request), [this](const HttpClient::Result& result) {
            std::lock_guard lock(mutex);
            results.push_back(result);
        });
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return results.size();
    }
};

TEST(HttpClient, ReusesOneConnectionForPostsInTurn) {
    test::HttpTestServer server;
    Poster poster;
    for (size_t k = 1; k <= 3; ++k) {
        poster.post(server.url(), std::string(k * 1000, 'a'));
        ASSERT_TRUE(test::eventually([&] { return poster.count() == k; }));
    }
    EXPECT_EQ(server.connections(), 1);
    for (const auto& result : poster.results)
        EXPECT_EQ(result, 204);
    EXPECT_EQ(server.requests()[2].body, std::string(3000, 'a'));
}

// The key goes with the request only to the URL given: a redirect is an
// answer, not a new destination, and a proxy from the environment is not used.
TEST(HttpClient, SendsOnlyToTheUrlGiven) {
    test::HttpTestServer relay, elsewhere;
    const test::ScopedEnv proxy("http_proxy", elsewhere.url(""));
    const test::ScopedEnv allProxy("ALL_PROXY", elsewhere.url(""));
    relay.answer(Answer::status, 307);
    Poster poster;
    poster.post(relay.url());
    ASSERT_TRUE(test::eventually([&] { return poster.count() == 1; }));
    EXPECT_EQ(poster.results[0], 307);
    EXPECT_EQ(relay.requestCount(), 1u);
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST(HttpClient, ReportsWhyThereIsNoAnswer) {
    test::HttpTestServer server;
    for (const auto answer : {Answer::garbage, Answer::close}) {
        server.answer(answer);
        Poster poster;
        poster.post(server.url());
        ASSERT_TRUE(test::eventually([&] { return poster.count() == 1; }));
        ASSERT_FALSE(poster.results[0]);
        EXPECT_FALSE(poster.results[0].error().empty());
    }
}

TEST(HttpClient, DestructionWaitsForThePostsInFlight) {
    test::HttpTestServer server;
    // Keeps the posts in flight while the client goes; a slower machine only
    // makes them more surely so.
    server.answer(Answer::status, 200, std::chrono::milliseconds(200));
    std::atomic<int> done{0};
    {
        HttpClient client("test.http");
        for (int k = 0; k < 3; ++k)
            client.post({.url = server.url(), .headers = {}, .body = "x"},
                        [&](const HttpClient::Result& result) { done += result == 200; });
    }
    EXPECT_EQ(done, 3);
}

} // namespace
} // namespace kr
