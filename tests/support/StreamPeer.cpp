/*
 * Talks to a stream program over loopback TCP and starts that program as a child process.
 * StreamPeer collects received bytes in a buffer and cuts whole frames from it, each led by a
 * four-byte length. KrStreamProcess reads the child's output until the line with its port appears,
 * and port() takes the number from that text.
 */
#include "support/StreamPeer.h"

#include "support/TestPaths.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kr::test {

namespace {

constexpr std::string_view readyLine = "kr-stream: loopback port ";

// Whether `text` holds the whole line that tells the listener's port.
bool toldPort(const std::string& text) {
    const auto at = text.find(readyLine);
    // The newline must have arrived too, or a port read in two pieces could be taken for a shorter
    // number.
    return at != std::string::npos && text.find('\n', at) != std::string::npos;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

StreamPeer::StreamPeer(uint16_t port, std::optional<int> receiveBuffer, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, because TCP settles its window scaling during the handshake.
        if (receiveBuffer)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receiveBuffer, sizeof *receiveBuffer);
        const auto address = loopback(port);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return;
        ::close(fd_);
        // Each try takes a new socket, and -1 makes connected() false if this was the last one.
        fd_ = -1;
        if (Clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // paces the retries only
    }
}

StreamPeer::~StreamPeer() {
    close();
}

void StreamPeer::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless, such as the destructor's after an explicit one.
    fd_ = -1;
}

void StreamPeer::write(const Bytes& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        // A closed peer gives an error here instead of a SIGPIPE that would end the test program.
        // One send may take only part of the bytes, so the loop goes on from `done`.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Reads until the buffer holds at least `wanted` bytes. Surplus bytes stay for the next frame, and
// after a timeout the partial frame stays too, so a later call can complete it.
bool StreamPeer::fill(size_t wanted, Clock::time_point deadline) {
    while (buffer_.size() < wanted && !ended_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions, so less than a millisecond left counts as time up.
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        uint8_t chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            // A receive error counts as the end of the stream, like an orderly close.
            ended_ = true;
            break;
        }
        buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
    return buffer_.size() >= wanted;
}

std::optional<StreamPeer::Bytes> StreamPeer::readFrame(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    if (fd_ < 0 || !fill(4, deadline)) return std::nullopt;
    // Big-endian, and not counting its own four bytes: 00 00 01 02 gives 258, so the frame takes
    // 262 bytes of the buffer.
    const size_t length = size_t{buffer_[0]} << 24 | size_t{buffer_[1]} << 16 |
                          size_t{buffer_[2]} << 8 | size_t{buffer_[3]};
    if (!fill(4 + length, deadline)) return std::nullopt;
    Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(4 + length));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(4 + length));
    return frame;
}

uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose, and getsockname reads the choice back.
    auto address = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

uint8_t frameType(const StreamPeer::Bytes& frame) {
    return frame.size() >= 8 ? frame[7] : 0;
}

KrStreamProcess::KrStreamProcess(std::vector<std::string> arguments)
    : process_([&] {
          // The program's path must come first as argv[0], and the list must be whole before
          // process_ is built from it.
          arguments.insert(arguments.begin(), streamProgram());
          return arguments;
      }()) {
    output_ = process_.readUntil(toldPort, kHangLimit);
    // The read can also end without the line, so the text is checked again.
    ready_ = toldPort(output_);
}

uint16_t KrStreamProcess::port() const {
    if (!ready_) return 0;
    const auto at = output_.find(readyLine);
    // stoul stops at the first character that is no digit, so "47490" and a newline give 47490.
    return static_cast<uint16_t>(std::stoul(output_.substr(at + readyLine.size())));
}

} // namespace kr::test
