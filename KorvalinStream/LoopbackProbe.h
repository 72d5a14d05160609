#pragma once

#include "KorvalinStream/VXStreamFrameReader.h"
#include "KorvalinStream/VXStreamInfo.h"
#include "KorvalinStream/VXStreamSub.h"
#include "Platform/Network/TCPNetwork.h"
#include "Platform/Queues/TaskQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kr {

// One look at a loopback port: connect to 127.0.0.1, send a probing sub, wait
// for the station's hello, close. Used once. Its state is touched only on its
// queue, where the connection's callbacks and the timer run.
class LoopbackProbe final : public std::enable_shared_from_this<LoopbackProbe> {
public:
    using Result = std::optional<VXStream::Info>;
    using Done = std::function<void(Result)>;

    static constexpr size_t readSize = 16384;
    static constexpr int64_t largestFrame = 65536;

    LoopbackProbe(uint16_t port, double timeout, VXStream::Sub me, TCPNetwork& network,
                  TaskQueue& queue);

    // Connects; done runs once on the queue with the station's info (marked as
    // this device) or none. The timer keeps the probe alive until it fires.
    void run(Done done);

private:
    void stateChanged(const TCPConnection::State& state);
    void receive();
    void received(const TCPConnection::Bytes& bytes, bool complete, bool failed);
    void finish(Result result);

    uint16_t port_;
    double timeout_;
    VXStream::Sub me_;
    TCPNetwork& network_;
    TaskQueue& queue_;
    bool done_ = false;
    Done cont_;
    std::shared_ptr<TCPConnection> connection_;
    VXStreamFrameReader reader_{2 * largestFrame + 4, largestFrame};
};

} // namespace kr
