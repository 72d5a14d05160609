#pragma once

#include "Kerfin/KerfinBuffer.h"
#include "Kerfin/KerfinCommand.h"
#include "Kerfin/KerfinRenderSnapshot.h"
#include "Kerfin/KerfinRenderState.h"
#include "Kerfin/KerfinVoices.h"
#include "Platform/Audio/AudioBufferList.h"
#include "Platform/Audio/AudioTypes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kr {

class AudioOutputUnit;
class KerfinState;
class KorvalinRoutingBus;

// The sampler's real-time engine. Its own output unit only keeps time (the
// device hears silence); each render cycle reads the looper's send bus,
// records or plays the voices, and writes the return bus the looper mixes
// into its input. The state it reads outlives it.
class KerfinEngine {
public:
    using Command = KerfinCommand;

    static constexpr int64_t kPreRollFrames = 8192;
    static constexpr int64_t kMaxPreRollCopy = 512;
    static constexpr int64_t kMaxFrames = 4096;
    static constexpr float kRouteStep = 1.0f / 64.0f;
    static constexpr float kMeterDecay = 0.9995f;

    struct Environment {
        // The buses to and from the looper; null: the process-wide pair.
        KorvalinRoutingBus* routingBus = nullptr;
    };

    // Sets up and initialises an output unit on the device (the system's
    // default output without one) at its nominal rate, 48000 Hz when it has
    // none. A device that serves another stream already is replaced by an
    // internal clock at the same rate.
    KerfinEngine(KerfinState& state, std::optional<AudioDeviceID> deviceID);
    KerfinEngine(KerfinState& state, std::optional<AudioDeviceID> deviceID,
                 const Environment& environment);
    ~KerfinEngine();
    KerfinEngine(const KerfinEngine&) = delete;
    KerfinEngine& operator=(const KerfinEngine&) = delete;

    double sampleRate() const { return sampleRate_; }
    AudioDeviceID deviceID() const { return deviceID_; }
    bool hasUnit() const { return unit_ != nullptr; }

    void start();
    // Stops and releases the output unit; returns once no cycle runs.
    void disposeUnit();

    // Set by the state while it names this engine; render cycles read the
    // state only then.
    void setAttached(bool attached);

    // Any thread; taken whole by the next render cycle.
    void enqueue(const Command& command);

    // Main thread: the buffer the engine plays and records into, preferred
    // over the state's. Returns the one it replaces, which the caller keeps
    // until two more render cycles have completed.
    std::shared_ptr<KerfinBuffer> exchangeCachedBuffer(std::shared_ptr<KerfinBuffer> buffer);
    KerfinBuffer* cachedBuffer() const { return cachedBuffer_.load(std::memory_order_acquire); }

    // Completed render cycles; buffers a cycle may still read are kept until
    // this has moved on twice.
    uint64_t renderCycles() const { return renderCycles_.load(std::memory_order_acquire); }
    void advanceRenderCycle() { renderCycles_.fetch_add(1, std::memory_order_acq_rel); }

    // Render thread: the commands queued since the last drain, in order, valid
    // until the next drain. Never allocates: the queue swaps with a spare list
    // that keeps its room.
    std::span<const Command> drainCommands();

    // One render cycle of at most kMaxFrames frames (render thread).
    AudioStatus renderAudio(AudioRenderFlags& flags, const AudioTimeStamp& time, uint32_t frames,
                            AudioBufferList outputData);

private:
    static constexpr size_t kQueueReserve = 256;

    static AudioStatus renderCallback(void* engine, AudioRenderFlags& flags,
                                      const AudioTimeStamp& time, uint32_t frames,
                                      AudioBufferList buffers);
    void setupUnit();
    // This cycle's copy of the state, or null while detached (or busy before
    // any copy was taken); `fresh` tells whether it was taken this cycle.
    const KerfinRenderSnapshot* takeSnapshot(bool& fresh);
    // The frames of one cycle; returns the material length it ends with.
    int64_t renderFrames(const KerfinRenderSnapshot* snap, KerfinBuffer* buffer, int64_t frames,
                         AudioBufferList outputData);
    void fillPreRoll(float left, float right);
    void routeFrame(int64_t frame, float target);
    void publish(const KerfinRenderSnapshot& snap, int64_t limit);
    void takeRequest(const KerfinRenderSnapshot& snap);
    void resetRecorder();
    void startTake(KerfinBuffer& buffer);

    KerfinState& state_;
    KorvalinRoutingBus& bus_;
    AudioDeviceID deviceID_ = kNoAudioDevice;
    double sampleRate_ = 48000;

    std::mutex commandLock_; // guards pending_
    std::vector<Command> pending_;
    std::vector<Command> drained_; // render thread only

    std::shared_ptr<KerfinBuffer> cachedOwner_; // main thread
    std::atomic<KerfinBuffer*> cachedBuffer_{nullptr};
    std::atomic<uint64_t> renderCycles_{0};
    std::atomic<bool> attached_{false};

    // Render thread only. The recorder's state is the engine's own; the
    // snapshot's record flags count only as a new request from the main thread.
    KerfinVoices voices_;
    // The last copy of the state and the cycle that took it.
    KerfinRenderSnapshot snapshot_;
    bool hasSnapshot_ = false;
    uint64_t snapshotCycle_ = 0;
    bool armed_ = false;
    bool recording_ = false;
    uint64_t request_ = 0;
    std::array<float, kPreRollFrames> preRollL_{};
    std::array<float, kPreRollFrames> preRollR_{};
    int64_t preHead_ = 0;
    int64_t preFill_ = 0;
    int64_t recHead_ = 0;
    float recRouteGain_ = 1;
    float depopHoldL_ = 0;
    float depopHoldR_ = 0;
    std::array<float, kMaxFrames> inputBufL_{};
    std::array<float, kMaxFrames> inputBufR_{};
    std::array<float, kMaxFrames> returnBufL_{};
    std::array<float, kMaxFrames> returnBufR_{};
    KerfinRenderState meters_; // this cycle's six meters

    // Disposed first: no callback may reach the parts above once they go.
    std::unique_ptr<AudioOutputUnit> unit_;
};

} // namespace kr
