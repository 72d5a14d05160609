/*
 * Serves scripted HTTP over blocking sockets: one thread accepts loopback connections and starts a
 * serving thread for each it keeps, which reads a request, records it, and only then looks up how
 * to answer. The mutex guards the behaviour, the records, the flags and the socket list; one
 * condition variable wakes waiting answers both on release and on stop. Stopping shuts the sockets
 * down so that blocked calls return, then joins the threads.
 */
#include "support/HttpTestServer.h"

#include <algorithm>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <istream>
#include <strings.h>
#include <sys/socket.h>

namespace kr::test {
namespace {

// Lines are split at \n only, so a header value still ends in \r: " 12\r" becomes "12".
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string{} : text.substr(first, last - first + 1);
}

} // namespace

const std::string* HttpTestServer::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
    return nullptr;
}

HttpTestServer::HttpTestServer()
    : acceptor_(context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // The bind to port 0 let the system choose, so the number is read back, before the thread
    // starts.
    port_ = acceptor_.local_endpoint().port();
    acceptor_thread_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Wakes the blocked accept and reads without touching their sockets' state.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        for (const auto& socket : sockets_)
            ::shutdown(socket->native_handle(), SHUT_RDWR);
    }
    stopped_.notify_all();
    // Joined first and without the mutex: the loop needs the mutex to finish, and it alone adds to
    // threads_, which is walked below.
    acceptor_thread_.join();
    for (auto& thread : threads_)
        thread.join();
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::answer(Answer kind, int status, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    behaviour_ = {kind, status, delay};
}

void HttpTestServer::holdAnswers() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void HttpTestServer::releaseAnswers() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // Ends the hold only: an answer still in its delay watches stopping_ alone and serves the
    // delay out.
    stopped_.notify_all();
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t HttpTestServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

int HttpTestServer::connections() const {
    std::lock_guard lock(mutex_);
    // Sockets stay in the list after they close, so this counts connections accepted so far, not
    // open ones.
    return static_cast<int>(sockets_.size());
}

HttpTestServer::Behaviour HttpTestServer::behaviour() const {
    std::lock_guard lock(mutex_);
    return behaviour_;
}

void HttpTestServer::acceptLoop() {
    for (;;) {
        auto socket = std::make_shared<asio::ip::tcp::socket>(context_);
        asio::error_code error;
        acceptor_.accept(*socket, error);
        std::lock_guard lock(mutex_);
        if (error || stopping_) return;
        sockets_.push_back(socket);
        const int connection = static_cast<int>(sockets_.size());
        threads_.emplace_back([this, socket, connection] { serve(socket, connection); });
    }
}

void HttpTestServer::serve(std::shared_ptr<asio::ip::tcp::socket> socket, int connection) {
    // Lives across requests, since read_until may take in bytes beyond the blank line that belong
    // to the body or the next request.
    asio::streambuf buffer;
    asio::error_code error;
    for (;;) {
        asio::read_until(*socket, buffer, "\r\n\r\n", error);
        if (error) return;
        Request request;
        request.connection = connection;
        std::istream head(&buffer);
        std::string line;
        std::getline(head, line);
        const auto space = line.find(' ');
        request.method = line.substr(0, space);
        // For "POST /ingest HTTP/1.1" the spaces are at 4 and 12, so 12 - 4 - 1 = 7 characters are
        // taken from 5 on.
        request.target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
        size_t length = 0;
        while (std::getline(head, line) && line != "\r") {
            const auto colon = line.find(':');
            request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
            if (strcasecmp(request.headers.back().first.c_str(), "Content-Length") == 0)
                length = std::stoul(request.headers.back().second);
        }
        // Part of the body may have come with the head: of 100 bytes with 30 buffered, 70 are
        // read. A body cut short goes unrecorded.
        if (buffer.size() < length)
            asio::read(*socket, buffer, asio::transfer_exactly(length - buffer.size()), error);
        if (error) return;
        request.body.resize(length);
        head.read(request.body.data(), static_cast<std::streamsize>(length));
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }

        const auto how = behaviour();
        std::string reply;
        switch (how.kind) {
        case Answer::status: {
            std::unique_lock lock(mutex_);
            if (stopped_.wait_for(lock, how.delay, [this] { return stopping_; })) return;
            stopped_.wait(lock, [this] { return stopping_ || !held_; });
            if (stopping_) return;
            reply =
                "HTTP/1.1 " + std::to_string(how.status) + " Answer\r\nContent-Length: 2\r\n\r\nok";
            // A 204 has no body; a stray "ok" would be read as the start of the next response on
            // this connection.
            if (how.status == 204) reply = "HTTP/1.1 204 No Content\r\n\r\n";
            break;
        }
        case Answer::garbage:
            reply = "this is no HTTP at all\r\n\r\n";
            break;
        // Returning alone would leave the connection open, as sockets_ still holds the socket.
        case Answer::close:
            ::shutdown(socket->native_handle(), SHUT_RDWR);
            return;
        case Answer::none: {
            std::unique_lock lock(mutex_);
            stopped_.wait(lock, [this] { return stopping_; });
            return;
        }
        }
        asio::write(*socket, asio::buffer(reply), error);
        if (how.kind == Answer::garbage) ::shutdown(socket->native_handle(), SHUT_RDWR);
        if (error || how.kind == Answer::garbage) return;
    }
}

} // namespace kr::test
