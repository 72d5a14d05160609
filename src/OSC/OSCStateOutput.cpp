/*
 * Sends snapshots of the looper's state to one UDP peer at a fixed rate. attach leaves resolving
 * and connecting to the queue and starts a timer on the main thread; each tick builds the bundle
 * there and posts the finished bytes. The posted jobs share the Connection with this object, and
 * while the queue runs they alone touch its fields, so no lock is needed.
 */
#include "OSC/OSCStateOutput.h"

#include "Input/InputLog.h"
#include "OSC/OSCEncode.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/RepeatingTimer.h"
#include "Platform/Queues/SerialQueue.h"
#include "State/LooperState.h"

#include <algorithm>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <utility>

namespace kr {

// Shared, so that a job still waiting after detach or a second attach works on the connection it
// was posted for, not on its successor.
struct OSCStateOutput::Connection {
    std::optional<asio::ip::udp::socket> socket; // the queue's
    bool ready = false;
};

OSCStateOutput::OSCStateOutput(SerialQueue& queue) : queue_(queue) {
}

// The queue has stopped: the socket goes before the queue's context.
OSCStateOutput::~OSCStateOutput() {
    if (connection_) connection_->socket.reset();
}

void OSCStateOutput::attach(const std::string& host, uint16_t port, int64_t hz,
                            LooperState& looperState) {
    // Comes before the port is tested, so a call with port 0 still ends the earlier output and
    // leaves none.
    detach();
    if (port == 0) {
        printInputLine("OSC-out: invalid port 0");
        return;
    }
    auto connection = std::make_shared<Connection>();
    queue_.post([this, connection, host, port, hz] {
        using asio::ip::udp;
        asio::error_code code;
        udp::resolver resolver(queue_.context());
        // Looking up a name can block for long, which is why it happens on the queue and not on
        // the main thread. Only the first endpoint found is used.
        const auto found = resolver.resolve(host, std::to_string(port), code);
        udp::socket socket(queue_.context());
        if (!code && !found.empty()) {
            const udp::endpoint endpoint = *found.begin();
            socket.open(endpoint.protocol(), code);
            // Connecting a UDP socket sends nothing; it fixes the peer so that send needs no
            // address. Being ready therefore does not mean that anyone is listening.
            if (!code) socket.connect(endpoint, code);
        }
        if (code) {
            printInputLine("OSC-out: failed: " + code.message());
            return;
        }
        connection->socket.emplace(std::move(socket));
        connection->ready = true;
        printInputLine("OSC-out: ready → " + host + ":" + std::to_string(port) + " at " +
                       std::to_string(hz) + " Hz");
    });
    connection_ = std::move(connection);
    // Set before the timer, whose period comes from the rate held here: 500 Hz is cut to 120, a
    // tick every 8,333,333 ns, and 0 is raised to 1, which keeps the division valid. The state is
    // kept by pointer and must outlive the attachment.
    outbound_ = Outbound{host, port, std::clamp(hz, kMinPushHz, kMaxPushHz), &looperState};
    // The timer ticks on the main thread and never after it is destroyed.
    pushTimer_ = std::make_unique<RepeatingTimer>(
        MainQueue::main(), std::chrono::nanoseconds(1'000'000'000 / outbound_->hz),
        [this] { pushState(); });
}

void OSCStateOutput::detach() {
    // The ticks end before the things they read are reset.
    pushTimer_.reset();
    outbound_.reset();
    if (auto connection = std::exchange(connection_, nullptr)) {
        queue_.post([connection] {
            // Empty when resolving or connecting failed; there is nothing to close then.
            if (!connection->socket) return;
            connection->socket->close();
            connection->ready = false;
            printInputLine("OSC-out: cancelled");
        });
    }
}

void OSCStateOutput::shut() {
    if (connection_ && connection_->socket) connection_->socket->close();
}

std::vector<uint8_t> OSCStateOutput::stateBundle(const LooperState& s) {
    // Flags travel as the integers 0 and 1, not as OSC's own true and false tags.
    const auto flag = [](bool on) { return OSCArg{int64_t{on ? 1 : 0}}; };
    std::vector<OSCEncode::Bytes> messages;
    messages.push_back(OSCEncode::message(
        "/kr/transport",
        {flag(s.isPlaying.get()), flag(s.isRecording.get()), s.headPos.get(), s.loopIn.get(),
         s.loopOut.get(), flag(s.loopActive.get()), static_cast<int64_t>(s.tapeDir.get()),
         static_cast<int64_t>(s.tapeSpeed.get()), s.tapeLength.get(),
         static_cast<float>(s.sampleRate.get())}));
    const auto bpm = s.bpmInfo();
    messages.push_back(
        OSCEncode::message("/kr/bpm", {static_cast<float>(bpm.bpm), bpm.beats, bpm.bars}));
    messages.push_back(
        OSCEncode::message("/kr/meters", {s.peakInL.get(), s.peakInR.get(), s.peakOutL.get(),
                                          s.peakOutR.get(), s.busPeak.get()}));
    messages.push_back(OSCEncode::message(
        "/kr/tracks", {s.trackCount.get(), s.activeTrack.get(), s.syncedMaxWriteEnd.get()}));
    // The per-track lists may be shorter than trackCount; a track beyond their end is sent with
    // the fallback, such as volume 1 and not muted.
    const auto at = [](const auto& list, int64_t index, auto fallback) {
        return index < static_cast<int64_t>(list.size()) ? list[static_cast<size_t>(index)]
                                                         : fallback;
    };
    for (int64_t t = 0; t < s.trackCount.get(); ++t)
        messages.push_back(OSCEncode::message(
            "/kr/track/" + std::to_string(t),
            {at(s.syncedTrackVols.get(), t, 1.0f), flag(at(s.syncedTrackMuted.get(), t, false)),
             at(s.syncedTrackSide.get(), t, int64_t{0}), at(s.syncedTrackPeakL.get(), t, 0.0f),
             at(s.syncedTrackPeakR.get(), t, 0.0f)}));
    messages.push_back(
        OSCEncode::message("/kr/flags", {flag(s.overwriteMode.get()), flag(s.linearInterp.get()),
                                         flag(s.cleanStack.get()), flag(s.busInputEnabled.get()),
                                         flag(s.autoLoopOnFirstRecord.get()),
                                         static_cast<int64_t>(s.midiTriggerMode.get())}));
    return OSCEncode::bundle(messages, 1);
}

void OSCStateOutput::pushState() {
    if (!outbound_ || !connection_) return;
    // The bundle is built while the capture is set up, so the state is read on the calling thread
    // and the queue gets only bytes.
    queue_.post([connection = connection_, bundle = stateBundle(*outbound_->looperState)] {
        // A tick before the socket is ready is dropped.
        if (!connection->ready) return;
        // A connected UDP socket can report that nobody listens at the peer; ignoring it lets the
        // output go on until a receiver starts.
        asio::error_code ignored;
        connection->socket->send(asio::buffer(bundle), 0, ignored);
    });
}

} // namespace kr
