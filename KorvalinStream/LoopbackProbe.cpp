/*
 * Asks whatever listens on a loopback port for its station info, with one connection and one
 * answer. The task posted by run connects and arms the timer; the ready state sends the sub and
 * starts a loop of receive and received that feeds the frame reader until a hello turns up.
 * Success, error, end of stream and timeout all meet in finish, where the first to arrive decides
 * the result.
 */
#include "KorvalinStream/LoopbackProbe.h"

#include "KorvalinStream/VXStreamCodec.h"

#include <chrono>
#include <variant>

namespace kr {

LoopbackProbe::LoopbackProbe(uint16_t port, double timeout, VXStream::Sub me, TCPNetwork& network,
                             TaskQueue& queue)
    : port_(port), timeout_(timeout), me_(std::move(me)), network_(network), queue_(queue) {
}

void LoopbackProbe::run(Done done) {
    queue_.post([self = shared_from_this(), done = std::move(done)]() mutable {
        self->cont_ = std::move(done);
        self->connection_ =
            self->network_.connection(NetworkEndpoint::hostPort("127.0.0.1", self->port_),
                                      TCPParameters{.includePeerToPeer = false});
        std::weak_ptr<LoopbackProbe> weak = self;
        // Held weakly because the probe owns the connection; a strong capture would make the two
        // keep each other alive.
        self->connection_->setStateHandler([weak](const TCPConnection::State& state) {
            if (auto probe = weak.lock()) probe->stateChanged(state);
        });
        self->connection_->start();
        // Seconds as a double; a negative timeout is clamped, so -2.0 becomes 0.
        const auto timeout = std::chrono::duration_cast<TaskQueue::Duration>(
            std::chrono::duration<double>(std::max(self->timeout_, 0.0)));
        self->queue_.postAfter(timeout, [self] { self->finish(std::nullopt); });
    });
}

void LoopbackProbe::stateChanged(const TCPConnection::State& state) {
    using Case = TCPConnection::State::Case;
    // Waiting counts as failure, so the probe answers at once instead of idling until the timer.
    if (state.kind == Case::waiting || state.kind == Case::failed) return finish(std::nullopt);
    if (state.kind != Case::ready || !connection_) return;
    connection_->send(VXStreamCodec::json(VXStreamFrameType::sub, me_), nullptr);
    receive();
}

void LoopbackProbe::receive() {
    if (!connection_) return;
    std::weak_ptr<LoopbackProbe> weak = shared_from_this();
    connection_->receive(
        1, readSize,
        [weak](TCPConnection::Bytes bytes, bool complete, const std::optional<std::string>& error) {
            if (auto probe = weak.lock()) probe->received(bytes, complete, error.has_value());
        });
}

void LoopbackProbe::received(const TCPConnection::Bytes& bytes, bool complete, bool failed) {
    if (done_) return;
    if (!bytes.empty()) {
        // A frame may span several reads, so the reader keeps partial bytes between calls.
        if (!reader_.append(bytes)) return finish(std::nullopt);
        Result hello;
        const auto drained = reader_.drain([&](const VXStreamFrame& frame, int64_t) {
            const auto* h = std::get_if<VXStreamFrame::Hello>(&frame.value);
            if (h && !hello) {
                hello = h->hello.info();
                hello->isThisDevice = true;
            }
        });
        // Checked before the hello: a drain that fails discards even a hello found earlier in the
        // same bytes.
        if (!drained) return finish(std::nullopt);
        if (hello) return finish(std::move(hello));
    }
    // Tested after the bytes, so a hello delivered together with the end of the stream still
    // counts.
    if (complete || failed) return finish(std::nullopt);
    receive();
}

void LoopbackProbe::finish(Result result) {
    if (done_) return;
    done_ = true;
    if (connection_) connection_->cancel();
    connection_.reset();
    if (auto cont = std::exchange(cont_, nullptr)) cont(std::move(result));
}

} // namespace kr
