#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kr {

// HTTP posts that nobody waits for: libcurl's multi interface on a thread of
// the client's own. Connections stay open and are reused; several posts may
// be in flight at once. Completions run on that thread, one at a time.
class HttpClient {
public:
    struct Request {
        std::string url;
        std::vector<std::string> headers; // "Name: value"; "Name:" removes a default header
        std::string body;
        std::chrono::milliseconds timeout{60000};
        // Ends a post that moves no byte for this long (whole seconds, at least 1).
        std::chrono::milliseconds stallTimeout{1000};
    };
    // The HTTP status, or why there was none.
    using Result = std::expected<long, std::string>;
    using Completion = std::function<void(const Result&)>;

    explicit HttpClient(std::string threadName);
    // Waits for the posts in flight, each ended by its own timeouts.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts the post and returns at once. No proxy, no redirect: the request
    // and its headers go only to the URL given.
    void post(Request request, Completion done);

private:
    struct Transfer;
    void run();

    std::string threadName_;
    void* multi_; // CURLM, kept out of this header
    std::mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> queued_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kr
