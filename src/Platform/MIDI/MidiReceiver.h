#pragma once

#include "Platform/MIDI/MidiEventList.h"
#include "Platform/MIDI/MidiPacketRing.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace kr {

// An input port's receive thread: the sources push packets into rings of
// their own and wake it; it hands what they hold to the handler as event
// lists, in each ring's order. The handler runs on this thread only.
class MidiReceiver {
public:
    using Handler = std::function<void(const MidiEventList&)>;

    explicit MidiReceiver(Handler handler);
    // Joins the thread; the rings go with it.
    ~MidiReceiver();
    MidiReceiver(const MidiReceiver&) = delete;
    MidiReceiver& operator=(const MidiReceiver&) = delete;

    // A ring for one producer; it stays valid until removed.
    MidiPacketRing& addRing();
    // After its producer has stopped pushing.
    void removeRing(MidiPacketRing& ring);
    // Pushes one packet and wakes the thread; false when the ring is full.
    // Real-time safe.
    bool deliver(MidiPacketRing& ring, const MidiEventPacket& packet);

private:
    static constexpr size_t kPacketsPerList = 16;

    void run();

    Handler handler_;
    std::mutex ringsMutex_;
    std::vector<std::unique_ptr<MidiPacketRing>> rings_;
    std::array<MidiEventPacket, kPacketsPerList> list_{};
    std::counting_semaphore<> wake_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace kr
