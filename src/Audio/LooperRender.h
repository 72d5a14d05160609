#pragma once

#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "Audio/BiquadLP.h"
#include "Audio/Dsp.h"
#include "Audio/HalcyxBusReader.h"
#include "Audio/InputSource.h"
#include "Audio/LanSender.h"
#include "Audio/LineBurst.h"
#include "Audio/ReadMapping.h"
#include "Audio/RelayRing.h"
#include "Audio/RuntimeFXRackDSP.h"
#include "Audio/StereoRingBus.h"
#include "Audio/TapeRecorder.h"
#include "Audio/TapeSlots.h"
#include "Audio/TrackMeters.h"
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

namespace kr {

// The looper: called once per hardware buffer on the output device's
// real-time thread, it gathers every input, records onto the active track's
// tape at the play head, reads every track, mixes and advances the transport
// with the result of a frame-by-frame pass, so that a loop wrap or the end of
// a section takes effect on the exact frame. The heads of the whole buffer
// are found first; then the tracks are read one after the other along their
// runs of tape frames, which keeps the reads in cache order. The effect
// chains likewise run over the whole buffer, one stage after the other.
//
// The engine owns it and lends it the transport, the tapes, the bus, the
// plug-in containers and the sampler's buses. It owns the state that only the
// render thread touches: the scratch buffers, the speed filters, the effect
// processors, the recorder and its copy of the transport from the last buffer.
// A pass allocates nothing, logs nothing and takes no lock but the transport's
// try-lock (and the sampler buses' short locks); it waits for the transport
// only when it has no copy of its own yet.
class LooperRender {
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
    LooperRender(const Links& links, int64_t maxFrames);
    LooperRender(const LooperRender&) = delete;
    LooperRender& operator=(const LooperRender&) = delete;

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

    uint32_t runTransport(TransportState::Snapshot& snap, const ReadMapping& mapping, bool busJoins,
                          uint32_t frames);
    // The input of the buffer after the write effects into rec_, and the
    // monitor send (the panned input at monitor volume) into mon_.
    void processInput(TransportState::Snapshot& snap, bool busJoins, uint32_t frames);
    StereoFrame speedFiltered(StereoFrame in);

    // The recording and the tracks' playback of the first `playing` frames
    // into sum_ and active_.
    void recordAndReadTracks(TransportState::Snapshot& snap, const ReadMapping& mapping,
                             uint32_t playing);
    void record(TransportState::Snapshot& snap, uint32_t j);
    void findTargets(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                     uint32_t playing);
    void findSegments(uint32_t playing);
    // Whether a recorded tape frame of this buffer is read by an earlier frame
    // of it, which then must not hear the write.
    bool writesUnderEarlierReads(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                                 uint32_t playing);
    // visit(first frame, run, tape or null) for each run of consecutive tape
    // frames that the track reads in this buffer, in frame order.
    template <class Visit>
    void forEachRun(const TransportState::Snapshot& snap, const ReadMapping& mapping, int64_t track,
                    Visit&& visit) const;
    // Whether a track plays a tape: only the tapes of its own sides.
    static constexpr int64_t kSides = TapeSlots::kSlotCount / TapeSlots::kSlotCapacity;
    bool readsTape(int64_t track, const TapeBuffer* tape) const;
    // The tape frames a track reads from `place` on, over `span` heads.
    static constexpr int64_t kPrefetchTracks = 4;
    void prefetchTrack(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                       int64_t track, const HeadPlace& place, int64_t span) const;
    // Track `track`, member `member` of its meter group.
    void readTrack(const TransportState::Snapshot& snap, const ReadMapping& mapping, int64_t track,
                   int64_t member);
    // One run of a track's tape at its gains.
    static void playRun(TapeBuffer::Samples tape, ReadRun run, BalanceGains gains,
                        OutputBuffers sum, OutputBuffers alone, TrackMeters::Notes meter);
    void readTracksAt(const TransportState::Snapshot& snap, const ReadMapping& mapping, uint32_t j);
    // A track's volume and balance as one gain per channel.
    static BalanceGains trackGains(const TransportState::Snapshot& snap, int64_t track);
    // What a track plays at frame j, at its gains; none without a tape there.
    std::optional<StereoFrame> playedAt(const TransportState::Snapshot& snap,
                                        const ReadMapping& mapping, int64_t track,
                                        BalanceGains gains, uint32_t j) const;
    // Every track, along its runs, into the mix and the meters; the
    // interleaved tracks from what they played beside the recording.
    void readTracks(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                    uint32_t playing);
    // The tracks that play a tape the active track records onto, unmuted and in
    // order, into interleaved_; false when there are more than it holds.
    bool findInterleavedTracks(const TransportState::Snapshot& snap);
    // The recording, with the interleaved tracks read right after each frame.
    void recordInterleaved(TransportState::Snapshot& snap, const ReadMapping& mapping,
                           uint32_t playing);
    // Interleaved track n, member `member` of its meter group.
    void mixInterleaved(const TransportState::Snapshot& snap, int64_t n, int64_t member,
                        uint32_t playing);

    // The output of frame i before the output effects while the transport is
    // stopped, and while it plays.
    void stoppedOutput(const TransportState::Snapshot& snap, uint32_t i, const InputFrame& in,
                       const OutputBuffers& out);
    void playingOutput(TransportState::Snapshot& snap, uint32_t i, const InputFrame& in,
                       const TrackMix& mix, bool recording, const OutputBuffers& out);
    void fadeAndMeterOutput(TransportState::Snapshot& snap, uint32_t playing, uint32_t frames,
                            const OutputBuffers& out);

    // What the next buffer reads first, into nextBuffer_: the tape and the
    // first frames of a window from `frame` on, and the per-track arrays (the
    // cells' at the next head) and write window of a playing transport.
    void noteWindow(const TapeBuffer& tape, int64_t frame);
    void noteNextBuffer(const TransportState::Snapshot& snap, const ReadMapping& mapping);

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

    // Per frame of the buffer: the recordable input and the monitor send, the
    // track sum and the active track's share, the head's place, whether it
    // records and where.
    StereoBuffer rec_;
    StereoBuffer mon_;
    StereoBuffer sum_;
    StereoBuffer active_;
    std::unique_ptr<HeadPlace[]> places_;
    std::unique_ptr<bool[]> recording_;
    std::unique_ptr<TapeRecorder::Target[]> targets_;
    // The last frame that writes each tape frame of the recorded stretch.
    static constexpr int64_t kWriteSpan(int64_t maxFrames) { return 2 * maxFrames + 2; }
    std::unique_ptr<int64_t[]> lastWrite_;
    struct Segment {
        uint32_t start;
        uint32_t length;
    };
    std::unique_ptr<Segment[]> segments_;
    uint32_t segmentCount_ = 0;
    // Where a write lands under an earlier read, the tracks that play the
    // recorded tapes are read frame by frame beside the recording; what each
    // plays is kept (track-major, maxFrames per track) and mixed in track
    // order with the others, read by runs. More of them go all frame by frame.
    static constexpr int64_t kInterleavedTracks = 8;
    std::array<int64_t, kInterleavedTracks> interleaved_{};
    int64_t interleavedCount_ = 0;
    StereoBuffer interleavedPlay_;
    std::unique_ptr<bool[]> interleavedHeard_;
    TrackMeters trackMeters_;
    // The lines the next buffer reads first, noted while this one has their
    // addresses at hand and asked for in one burst before the next processes
    // anything: after the thread has rested, the reads of 256 tapes and of
    // the state beside them would otherwise miss one after the other. Two
    // stretches per track (its tape and window), and the arrays and the write
    // window.
    static constexpr int64_t kBurstFrames = 16;
    static constexpr int64_t kBurstCapacity = 2 * TapeSlots::kSlotCapacity + 24;
    LineBurst nextBuffer_{kBurstCapacity};
    // The transport's revisions of the written-back fields when the render
    // last read or wrote them: a field whose revision moved since was set by
    // a command.
    std::array<uint64_t, kWrittenFieldCount> seenRevisions_{};
};

} // namespace kr
