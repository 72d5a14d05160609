#pragma once

#include "Diag/DiagServer.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/LooperState.h"
#include "support/Eventually.h"

#include <arpa/inet.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kr::test {

using namespace std::chrono_literals;

// A main thread for the server's document builder: a thread that runs the
// installed main queue's work as it comes. `ran` counts that work, so a test
// sees how often the server asked for a document.
class MainPump {
public:
    MainPump() {
        MainQueue::install(&queue_);
        thread_ = std::thread([this] {
            while (running_) {
                ran += queue_.runDue();
                ++turns_;
                if (everyTurn) everyTurn();
                // Only paces the polling of the queue: work waits at most this long.
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~MainPump() {
        running_ = false;
        thread_.join();
        MainQueue::install(nullptr);
    }

    // Runs the change on the main thread and waits for it; also waits for
    // every piece of work posted before it.
    void run(std::function<void()> change) {
        std::promise<void> done;
        queue_.post([&] {
            change();
            done.set_value();
        });
        done.get_future().wait();
        uncount();
    }

    // Keeps the main thread busy from its start until release() or its end.
    class Hold {
    public:
        explicit Hold(MainPump& pump) : pump_(pump) {
            auto started = std::make_shared<std::promise<void>>();
            auto begun = started->get_future();
            pump.queue_.post([started, until = released_.get_future().share()] {
                started->set_value();
                until.wait();
            });
            begun.wait();
        }
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        void release() {
            if (done_) return;
            done_ = true;
            released_.set_value();
            pump_.uncount();
        }

    private:
        MainPump& pump_;
        std::promise<void> released_;
        bool done_ = false;
    };

    std::atomic<int> ran{0};
    // Set before the pump matters; runs on the main thread after each turn.
    std::function<void()> everyTurn;

private:
    // Takes the pump's own piece of work, which has run, out of `ran` once
    // the turn that ran it has counted it.
    void uncount() {
        const int turn = turns_;
        while (turns_ <= turn)
            std::this_thread::sleep_for(1ms); // paces the check only
        ran -= 1;
    }

    ManualMainQueue queue_;
    std::atomic<int> turns_{0};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Two tracks, the second active and muted on side B, a two-second loop at
// 48 kHz with four divisions (120 BPM), played and recorded in reverse at
// double speed, with the OSC output on. Main thread.
inline void fillTwoTracks(LooperState& state) {
    state.isPlaying = true;
    state.isRecording = true;
    state.headPos = 96000;
    state.loopIn = 48000;
    state.loopOut = 144000;
    state.loopActive = true;
    state.loopDivisions = 4;
    state.sampleRate = 48000.0;
    state.tapeLength = 5760000;
    state.tapeDir = TapeDirection::reverse;
    state.tapeSpeed = TapeSpeed::doubled;
    state.trackCount = 2;
    state.activeTrack = 1;
    state.syncedMaxWriteEnd = 96000;
    state.syncedTrackVols = {0.5f, 0.75f};
    state.syncedTrackMuted = {false, true};
    state.syncedTrackSide = {0, 1};
    state.syncedTrackPeakL = {0.25f, 0.0f};
    state.syncedTrackPeakR = {0.125f, 1.0f};
    state.peakInL = 0.5f;
    state.peakInR = 0.25f;
    state.peakOutL = 1.0f;
    state.peakOutR = 0.0625f;
    state.busPeak = 0.375f;
    state.midiTriggerMode = MIDITriggerMode::persistent;
    state.oscOutEnabled = true;
    state.oscOutHost = "10.0.0.7";
    state.oscOutPort = 9001;
}

// A loopback port nobody listens on just now.
inline uint16_t freePort() {
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

// A plain blocking TCP client, so that the test sees exactly the bytes and
// the close that the server produced.
class LoopbackClient {
public:
    explicit LoopbackClient(uint16_t port, int receiveBuffer = 0,
                            in_addr_t address = htonl(INADDR_LOOPBACK)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = address;
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~LoopbackClient() { close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Reads until done(text) holds or the server closes.
    std::string readUntil(const std::function<bool(const std::string&)>& done) {
        const auto until = std::chrono::steady_clock::now() + kHangLimit;
        while (!closed_ && !done(text_) && std::chrono::steady_clock::now() < until)
            receive(100);
        return text_;
    }
    // Everything until the server closes.
    std::string readAll() {
        return readUntil([](const std::string&) { return false; });
    }
    // What has arrived by now, without waiting.
    std::string readNow() {
        while (!closed_ && receive(0)) {
        }
        return text_;
    }
    // Says the client sends nothing more; the server sees the end of its input.
    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }
    // Forgets what was read so far.
    void clearText() { text_.clear(); }

    bool closedByServer() const { return closed_; }
    const std::string& text() const { return text_; }

private:
    // One read if bytes or the close come within the time; false if nothing came.
    bool receive(int waitMs) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, waitMs) <= 0) return false;
        char buffer[65536];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0)
            closed_ = true;
        else
            text_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string text_;
};

// One request, everything the server sent until it closed.
inline std::string exchange(uint16_t port, std::string_view request) {
    LoopbackClient client(port);
    client.send(request);
    return client.readAll();
}

} // namespace kr::test
