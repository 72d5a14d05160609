#include "Platform/Network/AsioTCPConnection.h"
#include "Platform/Network/AsioTCPNetwork.h"
#include "Platform/Queues/SerialQueue.h"
#include "support/Eventually.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kr {
namespace {

using namespace std::chrono_literals;
using Bytes = TCPConnection::Bytes;
using ConnectionState = TCPConnection::State;
using ListenerState = TCPListener::State;

// Items handed over from the queue's thread, awaited on the test's.
template <class T> class Inbox {
public:
    void push(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        changed_.notify_all();
    }
    std::optional<T> next(std::chrono::milliseconds timeout = test::kHangLimit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return taken_ < items_.size(); }))
            return std::nullopt;
        return items_[taken_++];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
    size_t taken_ = 0;
};

// A plain socket for the far side of a connection.
class PeerSocket {
public:
    explicit PeerSocket(int fd = socket(AF_INET, SOCK_STREAM, 0)) : fd_(fd) {}
    ~PeerSocket() { close(); }
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool bind(uint16_t port) {
        sockaddr_in address = loopback(port);
        return ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    uint16_t port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    bool connect(uint16_t port) {
        sockaddr_in address = loopback(port);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    void write(const Bytes& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    // Reads until the peer's end; the error of the last read, 0 for a clean end.
    int readToEnd(Bytes& into, size_t chunk = 65536, std::chrono::microseconds pause = 0us) {
        std::vector<uint8_t> buffer(chunk);
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n == 0) return 0;
            if (n < 0) return errno;
            into.insert(into.end(), buffer.begin(), buffer.begin() + n);
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
    }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    int fd_;
};

uint16_t freePort() {
    PeerSocket probe;
    probe.bind(0);
    return probe.port();
}

Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * seed + seed) % 251);
    return bytes;
}

class TCPNetworkTest : public ::testing::Test {
protected:
    // A started listener whose states and connections land in the inboxes.
    std::shared_ptr<TCPListener> listen(std::shared_ptr<TCPListener> listener) {
        listener->setStateHandler([this](const ListenerState& s) { listenerStates.push(s); });
        listener->setNewConnectionHandler(
            [this](std::shared_ptr<TCPConnection> c) { accepted.push(std::move(c)); });
        listener->start();
        return listener;
    }
    // Starts a connection whose states land in `states`.
    void begin(TCPConnection& connection, std::shared_ptr<Inbox<ConnectionState>> states) {
        connection.setStateHandler([states](const ConnectionState& s) { states->push(s); });
        connection.start();
    }
    // A ready loopback listener and one accepted, started connection with its peer.
    std::shared_ptr<TCPConnection> acceptOne(PeerSocket& peer,
                                             std::shared_ptr<Inbox<ConnectionState>> states) {
        listen(network.loopbackListener(freePort(), {}));
        auto ready = listenerStates.next();
        EXPECT_EQ(ready->kind, ListenerState::Case::ready);
        EXPECT_TRUE(peer.connect(ready->port));
        auto connection = accepted.next();
        EXPECT_TRUE(connection.has_value());
        begin(**connection, states);
        EXPECT_EQ(states->next(), ConnectionState::ready());
        return *connection;
    }

    // Nothing runs on the queue once a test is over.
    void TearDown() override { queue.stop(); }

    SerialQueue queue{"kr.test.tcp"};
    AsioTCPNetwork network{queue};
    Inbox<ListenerState> listenerStates;
    Inbox<std::shared_ptr<TCPConnection>> accepted;
};

TEST_F(TCPNetworkTest, ALoopbackListenerFailsOnATakenPortAndRebindsOverTimeWait) {
    PeerSocket holder;
    ASSERT_TRUE(holder.bind(0));
    ASSERT_EQ(::listen(holder.fd(), 1), 0);
    const uint16_t port = holder.port();
    listen(network.loopbackListener(port, {}));
    EXPECT_EQ(listenerStates.next(), ListenerState::failed("Address already in use"));
    holder.close();

    // Our side closes first, so the port keeps a connection in TIME_WAIT.
    auto first = listen(network.loopbackListener(port, {}));
    EXPECT_EQ(listenerStates.next(), ListenerState::ready(port));
    PeerSocket peer;
    ASSERT_TRUE(peer.connect(port));
    auto connection = *accepted.next();
    auto states = std::make_shared<Inbox<ConnectionState>>();
    begin(*connection, states);
    connection->cancel();
    Bytes ignored;
    EXPECT_EQ(peer.readToEnd(ignored), 0);
    peer.close();
    first->cancel();
    EXPECT_EQ(listenerStates.next(), ListenerState::cancelled());

    listen(network.loopbackListener(port, {}));
    EXPECT_EQ(listenerStates.next(), ListenerState::ready(port));
}

TEST_F(TCPNetworkTest, ANetworkListenerTakesAPortOfItsOwn) {
    listen(network.networkListener({.includePeerToPeer = true}));
    const auto ready = listenerStates.next();
    ASSERT_EQ(ready->kind, ListenerState::Case::ready);
    EXPECT_NE(ready->port, 0);
    PeerSocket peer;
    EXPECT_TRUE(peer.connect(ready->port));
    EXPECT_TRUE(accepted.next().has_value());
}

TEST_F(TCPNetworkTest, SendsArriveWholeAndInOrderWhileThePeerReadsSlowly) {
    PeerSocket peer;
    auto states = std::make_shared<Inbox<ConnectionState>>();
    auto connection = acceptOne(peer, states);
    const Bytes first = pattern(1 << 20, 7), second = pattern(1 << 20, 13), third = pattern(32, 29);
    auto completions = std::make_shared<Inbox<std::optional<std::string>>>();
    for (const auto* bytes : {&first, &second, &third})
        connection->send(*bytes, [completions](const auto& error) { completions->push(error); });
    connection->cancel();

    Bytes received;
    EXPECT_EQ(peer.readToEnd(received, 16384, 50us), 0);
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), third.begin(), third.end());
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    for (int i = 0; i < 3; ++i) {
        const auto error = completions->next();
        ASSERT_TRUE(error);
        EXPECT_FALSE(*error);
    }
    EXPECT_EQ(states->next(), ConnectionState::cancelled());
}

TEST_F(TCPNetworkTest, OutboundConnectionsFailAtOnceWhenRefusedAndWhenTheTimeoutFires) {
    auto refused = network.connection(NetworkEndpoint::hostPort("127.0.0.1", freePort()), {});
    auto refusedStates = std::make_shared<Inbox<ConnectionState>>();
    begin(*refused, refusedStates);
    EXPECT_EQ(refusedStates->next(), ConnectionState::preparing());
    EXPECT_EQ(refusedStates->next(), ConnectionState::failed("Connection refused"));

    // A listener whose accept queue is full drops further handshakes unanswered.
    PeerSocket full;
    ASSERT_TRUE(full.bind(0));
    ASSERT_EQ(::listen(full.fd(), 0), 0);
    PeerSocket queued;
    ASSERT_TRUE(queued.connect(full.port()));
    auto hanging = network.connection(NetworkEndpoint::hostPort("127.0.0.1", full.port()),
                                      {.connectTimeout = 300ms});
    auto hangingStates = std::make_shared<Inbox<ConnectionState>>();
    begin(*hanging, hangingStates);
    EXPECT_EQ(hangingStates->next(), ConnectionState::preparing());
    EXPECT_EQ(hangingStates->next(), ConnectionState::failed("Connection timed out"));

    auto service = network.connection(NetworkEndpoint::service("Studio", "_kr-stream._tcp"), {});
    auto serviceStates = std::make_shared<Inbox<ConnectionState>>();
    begin(*service, serviceStates);
    EXPECT_EQ(serviceStates->next(), ConnectionState::preparing());
    EXPECT_EQ(serviceStates->next()->kind, ConnectionState::Case::failed);
}

TEST_F(TCPNetworkTest, AnOutboundConnectionReachesALoopbackListener) {
    listen(network.loopbackListener(freePort(), {}));
    const auto port = listenerStates.next()->port;
    auto outbound = network.connection(NetworkEndpoint::hostPort("127.0.0.1", port), {});
    auto states = std::make_shared<Inbox<ConnectionState>>();
    begin(*outbound, states);
    EXPECT_EQ(states->next(), ConnectionState::preparing());
    EXPECT_EQ(states->next(), ConnectionState::ready());
    auto inbound = *accepted.next();
    auto inboundStates = std::make_shared<Inbox<ConnectionState>>();
    begin(*inbound, inboundStates);
    auto received = std::make_shared<Inbox<Bytes>>();
    inbound->receive(5, 100, [received](Bytes bytes, bool, const auto&) { received->push(bytes); });
    outbound->send({'h', 'e', 'l', 'l', 'o'}, {});
    EXPECT_EQ(received->next(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(TCPNetworkTest, ReceivesWhatHasArrivedAndSeesThePeersEnd) {
    PeerSocket peer;
    auto states = std::make_shared<Inbox<ConnectionState>>();
    auto connection = acceptOne(peer, states);
    struct Received {
        Bytes bytes;
        bool complete;
        std::optional<std::string> error;
    };
    auto inbox = std::make_shared<Inbox<Received>>();
    auto receive = [&] {
        connection->receive(1, 4096, [inbox](Bytes bytes, bool complete, const auto& error) {
            inbox->push({std::move(bytes), complete, error});
        });
    };
    peer.write(pattern(10000, 3));
    size_t total = 0;
    while (total < 10000) {
        receive();
        auto got = inbox->next();
        ASSERT_TRUE(got);
        ASSERT_FALSE(got->complete);
        EXPECT_GE(got->bytes.size(), 1u);
        EXPECT_LE(got->bytes.size(), 4096u);
        total += got->bytes.size();
    }
    EXPECT_EQ(total, 10000u);
    peer.close();
    receive();
    const auto end = inbox->next();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->complete);
    EXPECT_FALSE(end->error);
}

TEST_F(TCPNetworkTest, ForceCancelResetsThePeerWhileCancelEndsCleanly) {
    {
        PeerSocket peer;
        auto states = std::make_shared<Inbox<ConnectionState>>();
        auto connection = acceptOne(peer, states);
        connection->send(pattern(1000, 5), {});
        connection->cancel();
        Bytes received;
        EXPECT_EQ(peer.readToEnd(received), 0);
        EXPECT_EQ(received, pattern(1000, 5));
    }
    PeerSocket peer;
    auto states = std::make_shared<Inbox<ConnectionState>>();
    auto connection = acceptOne(peer, states);
    connection->forceCancel();
    EXPECT_EQ(states->next(), ConnectionState::cancelled());
    Bytes received;
    EXPECT_EQ(peer.readToEnd(received), ECONNRESET);
}

TEST_F(TCPNetworkTest, ReadyConnectionsCarryTheVoiceOptions) {
    PeerSocket peer;
    auto states = std::make_shared<Inbox<ConnectionState>>();
    auto connection = acceptOne(peer, states);
    const int fd = std::dynamic_pointer_cast<AsioTCPConnection>(connection)->nativeHandle();
    auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        getsockopt(fd, level, name, &value, &length);
        return value;
    };
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 5000);
    EXPECT_EQ(option(IPPROTO_IP, IP_TOS), 0xB8);
}

} // namespace
} // namespace kr
