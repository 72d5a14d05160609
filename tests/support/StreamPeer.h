#pragma once

#include "support/ChildProcess.h"
#include "support/Eventually.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr::test {

// The far end of a stream connection on 127.0.0.1: a plain blocking socket
// that writes raw bytes and reads whole frames (length prefix included).
class StreamPeer {
public:
    using Bytes = std::vector<uint8_t>;
    using Clock = std::chrono::steady_clock;

    // Connects, retrying while the port refuses, for up to `limit`.
    explicit StreamPeer(uint16_t port, std::optional<int> receiveBuffer = std::nullopt,
                        Clock::duration limit = kHangLimit);
    ~StreamPeer();
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    bool connected() const { return fd_ >= 0; }
    void write(const Bytes& bytes);
    // The next whole frame, or none at the end of the stream or when `limit` passes.
    std::optional<Bytes> readFrame(Clock::duration limit = kHangLimit);
    // True once the peer closed the stream; false when `limit` passes first.
    bool ended() const { return ended_; }
    void close();

private:
    bool fill(size_t wanted, Clock::time_point deadline);

    int fd_ = -1;
    Bytes buffer_;
    bool ended_ = false;
};

// A free TCP port on 127.0.0.1 at the time of the call.
uint16_t freeLoopbackPort();

// The frame type byte of a whole frame, or 0 when it is too short.
uint8_t frameType(const StreamPeer::Bytes& frame);

// `kr-stream send` as a second process, started and waited for until its
// loopback listener is ready.
class KrStreamProcess {
public:
    explicit KrStreamProcess(std::vector<std::string> arguments);
    const std::string& output() const { return output_; }
    // The port its loopback listener is on, or 0 before it was ready.
    uint16_t port() const;
    ChildProcess& process() { return process_; }
    bool ready() const { return ready_; }

private:
    ChildProcess process_;
    std::string output_;
    bool ready_ = false;
};

} // namespace kr::test
