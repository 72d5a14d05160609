#pragma once

#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "Audio/BiquadLP.h"
#include "Audio/Dsp.h"
#include "Audio/HalcyxBusReader.h"
#include "Audio/InputSource.h"
#include "Audio/LanSender.h"
#include "Audio/ReadMapping.h"
#include "Audio/RelayRing.h"
#include "Audio/RuntimeFXRackDSP.h"
#include "Audio/StereoRingBus.h"
#include "Audio/TapeRecorder.h"
#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "Audio/WriteVuzuzoveDSP.h"
#include "Platform/Audio/AudioBufferList.h"
#include "Platform/Audio/AudioStatus.h"
#include "Platform/Audio/AudioTimeStamp.h"
#include "Platform/Plugins/PluginBlocks.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace kr::test {

// The render as it stood before it read the tracks track by track: every
// frame passes the whole chain, tracks inside, before the next frame starts.
// Kept unchanged as the reference that the render must match bit for bit.
class ReferenceLooperRender {
public:
    // More frames than the render's buffers hold.
    static constexpr RenderStatus kTooManyFrames = kAudioTooManyFrames;

    // What the engine lends the render; all of it outlives the render.
    struct Links {
        TransportState& transport;
        TapeSlots& tapeSlots;
        HalcyxBusReader& busReader;
        AUInstrumentRack& instrumentRack;
        AUEffectChain& inputAUChain;
        AUEffectChain& outputAUChain;
        // The sampler's output into the looper's input.
        StereoRingBus& samplerReturn;
        // The looper's send to the sampler.
        StereoRingBus& samplerSend;
    };

    // Scratch buffers of maxFrames frames; effect processors and speed filters
    // at the transport's sample rate.
    ReferenceLooperRender(const Links& links, int64_t maxFrames);
    ReferenceLooperRender(const ReferenceLooperRender&) = delete;
    ReferenceLooperRender& operator=(const ReferenceLooperRender&) = delete;

    // One buffer of `frames` frames into the first two buffers of `output`
    // (left, right). Without an output unit it does nothing; more frames than
    // maxFrames give silence and kTooManyFrames; fewer than two buffers or a
    // buffer without data are left alone. The flags are not read.
    RenderStatus render(RenderFlags& flags, const AudioTimeStamp& time, uint32_t frames,
                        AudioBufferList output);

    int64_t maxFrames() const { return maxFrames_; }

    // The engine says whether an output unit exists that may call render.
    void setHasOutputUnit(bool has) { hasOutputUnit_.store(has, std::memory_order_relaxed); }

    // The inputs gathered at the start of every buffer, in order. Changed only
    // while the output unit is stopped; the list must outlive its use.
    void setInputSources(std::span<InputSource* const> sources) { sources_ = sources; }

    // The relay's ring and the LAN sender that every finished buffer goes to,
    // or none. Each must outlive the buffers that may still use it: replace or
    // remove it only while the output unit is stopped.
    void setRelayRing(RelayRing* ring) { relayRing_.store(ring, std::memory_order_release); }
    void setLanSender(LanSender* sender) { lanSender_.store(sender, std::memory_order_release); }

    // The render's own transport copy as the last buffer left it. The engine
    // clears it when it stops the output unit, so that the next buffer takes a
    // fresh copy. Not while the output unit runs.
    const std::optional<TransportState::Snapshot>& cachedSnapshot() const { return cachedSnap_; }
    void clearCachedSnapshot() { cachedSnap_.reset(); }

    StereoFrame previousInput() const { return recorder_.previousInput(); }

private:
    struct StereoBuffer {
        explicit StereoBuffer(int64_t frames);
        void zero(uint32_t frames);
        // NaN and infinite samples become silence.
        void zeroNonFinite(uint32_t frames);
        std::unique_ptr<float[]> left;
        std::unique_ptr<float[]> right;
    };

    // One frame of the input after the write effects (what is recorded), and
    // the monitor send (the panned input at monitor volume).
    struct InputFrame {
        StereoFrame rec;
        StereoFrame mon;
    };

    // The sum of the tracks' playback and the active track's own share.
    struct TrackMix {
        StereoFrame sum;
        StereoFrame active;
    };

    // The shared-memory bus of one buffer: whether it joins the input, and
    // its peak for the bus meter.
    struct BusInput {
        bool joins = false;
        float peak = 0;
    };

    struct OutputBuffers {
        float* left;
        float* right;
    };

    void gatherInputs(uint32_t frames);
    TransportState::Snapshot takeSnapshot();
    BusInput mixBus(const TransportState::Snapshot& snap, uint32_t frames);
    void renderInstruments(uint32_t frames, const AudioTimeStamp& time);
    void resetSpeedFiltersOnChange(const TransportState::Snapshot& snap);

    void renderFrame(TransportState::Snapshot& snap, const ReadMapping& mapping, bool busJoins,
                     uint32_t i, const OutputBuffers& out);
    InputFrame inputFrame(TransportState::Snapshot& snap, bool busJoins, uint32_t i);
    StereoFrame speedFiltered(StereoFrame in);
    TrackMix readTracks(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                        const HeadPlace& place);

    // The output of frame i while the transport is stopped, and while it plays.
    void stoppedOutput(TransportState::Snapshot& snap, uint32_t i, const InputFrame& in,
                       const OutputBuffers& out);
    void playingOutput(TransportState::Snapshot& snap, uint32_t i, const InputFrame& in,
                       const TrackMix& mix, const OutputBuffers& out);

    void sendBuffer(uint32_t frames, const AudioTimeStamp& time, const OutputBuffers& out);
    void finishBuffer(TransportState::Snapshot& snap, uint32_t frames, const AudioTimeStamp& time,
                      const OutputBuffers& out, float busBufferPeak);
    void writeBack(TransportState::Snapshot& snap);

    Links links_;
    const int64_t maxFrames_;
    const double sampleRate_;
    std::atomic<bool> hasOutputUnit_{false};
    std::span<InputSource* const> sources_;

    StereoBuffer input_;
    StereoBuffer instruments_;
    StereoBuffer bus_;
    StereoBuffer samplerReturn_;
    StereoBuffer send_;
    std::atomic<RelayRing*> relayRing_{nullptr};
    std::atomic<LanSender*> lanSender_{nullptr};

    // Two low-pass sections per channel at a sixth of the sample rate, for
    // half and double speed; reset whenever the tape speed changes.
    BiquadLP lpL1, lpR1, lpL2, lpR2;
    TapeSpeed prevSpeed_ = TapeSpeed::normal;

    RuntimeFXRackDSP inputFXRack_;
    RuntimeFXRackDSP outputFXRack_;
    WriteVuzuzoveDSP writeVuzuzove_;
    TapeRecorder recorder_;
    std::optional<TransportState::Snapshot> cachedSnap_;
    // The transport's revisions of the written-back fields when the render
    // last read or wrote them: a field whose revision moved since was set by
    // a command.
    std::array<uint64_t, kWrittenFieldCount> seenRevisions_{};
};

} // namespace kr::test
