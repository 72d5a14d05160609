/*
 * Posts are handed from the calling threads to one worker thread that drives them all through a
 * single curl multi handle. post() queues a transfer under the mutex and wakes the worker, which
 * takes the queue, prepares each easy handle, lets curl move bytes and reports finished transfers
 * through their completions. The mutex guards queued_ and stopping_; the map of running transfers
 * belongs to the worker alone. Destruction sets stopping_, and the worker leaves once nothing is
 * queued or running.
 */
#include "Platform/Network/HttpClient.h"

#include <algorithm>
#include <curl/curl.h>
#include <map>
#include <mutex>
#include <pthread.h>

namespace kr {
namespace {

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The answer's body is not wanted.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

} // namespace

// Owns what curl points into during a post: neither the body nor the header list is copied by
// curl, so both must stay in place until the transfer ends.
struct HttpClient::Transfer {
    Request request;
    Completion done;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }

    bool prepare() {
        easy = curl_easy_init();
        if (!easy) return false;
        for (const auto& header : request.headers)
            headers = curl_slist_append(headers, header.c_str());
        // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 0 ms is raised to 1.
        const long stallSeconds =
            std::max<long>(1, static_cast<long>((request.stallTimeout.count() + 999) / 1000));
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
        return true;
    }

    Result result(CURLcode code) const {
        // An HTTP status counts as a result even when it is 404; a transport error or a missing
        // status becomes the unexpected text.
        if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status == 0) return std::unexpected(std::string("no HTTP answer"));
        return status;
    }
};

HttpClient::HttpClient(std::string threadName) : threadName_(std::move(threadName)) {
    initialiseCurl();
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    // The multi handle is freed only after the join, since the worker uses it until then.
    thread_.join();
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void HttpClient::post(Request request, Completion done) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpClient::run() {
    pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
    auto* multi = static_cast<CURLM*>(multi_);
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> arrived;
        {
            std::lock_guard lock(mutex_);
            arrived.swap(queued_);
        }
        for (auto& transfer : arrived) {
            if (!transfer->prepare()) {
                transfer->done(std::unexpected(std::string("out of memory")));
                continue;
            }
            curl_multi_add_handle(multi, transfer->easy);
            running.emplace(transfer->easy, std::move(transfer));
        }
        int active = 0;
        curl_multi_perform(multi, &active);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            const auto found = running.find(message->easy_handle);
            const auto result = found->second->result(message->data.result);
            // The result was taken first because removal invalidates the message; removal in turn
            // comes before erase(), which cleans up the easy handle.
            curl_multi_remove_handle(multi, message->easy_handle);
            // No lock is held here, so a completion may call post().
            found->second->done(result);
            running.erase(found);
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && running.empty() && queued_.empty()) return;
        }
        // Sleeps until a socket is ready, a wakeup arrives or a second passes. A wakeup sent
        // before the poll begins still ends it, so a fresh post is not left waiting.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

} // namespace kr
