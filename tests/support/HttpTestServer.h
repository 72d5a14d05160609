#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kr::test {

// A small HTTP/1.1 server on a free loopback port that records every request
// and answers as told: a status after a delay, garbage, a closed connection,
// or nothing at all. Connections are kept alive between requests.
class HttpTestServer {
public:
    enum class Answer { status, garbage, close, none };

    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers; // as received, in order
        std::string body;
        int connection = 0; // which accepted connection carried it, from 1

        // The value of the first header of that name (case-insensitive), or none.
        const std::string* header(const std::string& name) const;
    };

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/ingest") const;

    // How later requests are answered; a status answer waits `delay` first.
    void answer(Answer kind, int status = 204,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Status answers wait from now until released, however long that takes.
    void holdAnswers();
    void releaseAnswers();

    std::vector<Request> requests() const;
    size_t requestCount() const;
    int connections() const;

private:
    struct Behaviour {
        Answer kind = Answer::status;
        int status = 204;
        std::chrono::milliseconds delay{0};
    };

    void acceptLoop();
    void serve(std::shared_ptr<asio::ip::tcp::socket> socket, int connection);
    Behaviour behaviour() const;

    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    bool held_ = false;
    Behaviour behaviour_;
    std::vector<Request> requests_;
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_thread_;
};

} // namespace kr::test
