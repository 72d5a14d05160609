#pragma once

#include "Audio/Dsp.h"
#include "Platform/Audio/SampleMemory.h"
#include "Platform/Files/FileIdentity.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace kr {

// One stereo tape of 32-bit float samples, interleaved: frame f is at 2f (left)
// and 2f + 1 (right). Its length never changes.
//
// The render writes samples and writeEnd without any lock while other threads
// draw, save or export the same tape, so the accessors below load and store
// each value as a relaxed atomic: a reader sees every sample whole (old or new)
// and never blocks the render.
class TapeBuffer {
public:
    static constexpr int64_t kChannels = 2;

    // length = trunc(sampleRate × durationSeconds), silent, writeEnd 0. A product
    // that is not a finite value in 0...INT64_MAX gives an empty tape; callers
    // refuse such durations before they get here.
    TapeBuffer(double sampleRate, double durationSeconds);
    // Exactly `length.count` frames (none for a negative count), silent,
    // writeEnd 0: for a tape that must match another's length, which a
    // duration in seconds does not always reproduce.
    struct Frames {
        int64_t count = 0;
    };
    TapeBuffer(double sampleRate, Frames length);
    TapeBuffer(const TapeBuffer&) = delete;
    TapeBuffer& operator=(const TapeBuffer&) = delete;

    int64_t length() const { return length_; }
    int64_t channels() const { return kChannels; }
    double sampleRate() const { return sampleRate_; }
    int64_t count() const { return count_; }

    // The samples as sample() loads them, through a base the caller keeps: in
    // a loop the atomic loads otherwise make the compiler fetch the tape's base
    // again for every sample.
    class Samples {
    public:
        float operator[](int64_t index) const {
            return std::atomic_ref<float>(at_[index]).load(std::memory_order_relaxed);
        }
        // Frames f and f + 1 as left/right pairs, each frame in one 64-bit
        // load (half the loads of sample by sample); each sample is still
        // read whole.
        Four framePairs(int64_t f) const {
            return __builtin_shufflevector(frame(f), frame(f + 1), 0, 1, 2, 3);
        }

    private:
        friend class TapeBuffer;
        explicit Samples(float* at) : at_(at) {}
        using Pair = float __attribute__((vector_size(8)));
        // The buffer comes from new[], aligned for a pair at every frame.
        static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ % sizeof(Pair) == 0);
        Pair frame(int64_t f) const {
            Pair pair;
            __atomic_load(reinterpret_cast<const Pair*>(at_ + kChannels * f), &pair,
                          __ATOMIC_RELAXED);
            return pair;
        }
        float* at_;
    };
    Samples samples() const { return Samples(buffer_.get()); }
    float sample(int64_t index) const { return samples()[index]; }
    void setSample(int64_t index, float value) {
        store(index, value);
        markWritten(index / kChannels, index / kChannels + 1);
        mark_.store(kUnmarked, std::memory_order_relaxed);
    }
    // A hint to the cache that frames from ... to (either order, clamped to the
    // tape, at most kPrefetchFrames of them from `from` on) are read soon. It
    // reads nothing.
    static constexpr int64_t kPrefetchFrames = 512;
    void prefetch(int64_t from, int64_t to) const;
    // Samples first ... first + out.size() - 1, sample by sample as above.
    void readSamples(int64_t first, std::span<float> out) const;
    void writeSamples(int64_t first, std::span<const float> in);

    // One past the last frame that holds recorded material; 0 = empty.
    int64_t writeEnd() const { return writeEnd_.load(std::memory_order_relaxed); }
    void setWriteEnd(int64_t frames) { writeEnd_.store(frames, std::memory_order_relaxed); }

    // Every sample 0 and writeEnd 0.
    void clear();

    // Frames first ... end - 1, an interval that may be empty.
    struct FrameRange {
        int64_t first = 0;
        int64_t end = 0;
        bool empty() const { return first >= end; }
    };
    // Adds frames first ... end - 1 to the frames written since the last
    // takeWritten(). setSample and everything built on it do this; who writes
    // through buffer() calls it after the writes. Never blocks.
    void markWritten(int64_t first, int64_t end);
    // The smallest range that holds every frame written since the last call
    // (beyond 2^32 - 2 frames: to the tape's end), and starts a new one. For
    // the one reader that keeps a picture of the tape up to date (the stage),
    // which may do so on a tape it only reads: a write whose samples it may
    // have missed is in the range it takes next.
    FrameRange takeWritten() const;

    // The samples themselves, for bulk work on a tape that no other thread can
    // touch at the moment (not installed yet, or the output unit is stopped).
    const float* buffer() const { return buffer_.get(); }
    // As buffer(), for writing: counts as a change of the samples.
    float* writableBuffer() {
        mark_.store(kUnmarked, std::memory_order_relaxed);
        return buffer_.get();
    }

    // A mark names the samples as they stand now. It holds until the next
    // write: every write (the render's too) only stores to one atomic, which
    // never allocates or waits. Not on the render thread.
    uint64_t markSamples();
    bool holdsMark(uint64_t mark) const {
        return mark != kUnmarked && mark_.load(std::memory_order_relaxed) == mark;
    }
    // Every sample is 0: nothing was written since the tape was made or cleared.
    bool isSilent() const { return holdsMark(silentMark_.load(std::memory_order_relaxed)); }

    // A file that holds the samples as they were at `mark`.
    struct SavedFile {
        std::filesystem::path path;
        FileIdentity identity;
        uint64_t mark = kUnmarked;
    };
    void noteSavedFile(SavedFile file);
    // The noted file, while the samples still hold its mark (the file itself
    // may have changed since: compare its identity).
    std::optional<SavedFile> savedFile() const;

    // Fills the tape from a raw tape file (count() native-endian floats) and
    // sets writeEnd: recordedLength clamped to 0...length, or without it one
    // past the last frame with a non-zero sample; the file is noted as holding
    // the samples. A file that cannot be read or has the wrong size is
    // reported on stdout and leaves the tape as it was.
    bool loadFromFile(const std::filesystem::path& path,
                      std::optional<int64_t> recordedLength = std::nullopt);

private:
    static constexpr uint64_t kUnmarked = 0;

    void store(int64_t index, float value) {
        std::atomic_ref<float>(buffer_[index]).store(value, std::memory_order_relaxed);
    }
    // One past the last frame below `below` with a non-zero sample.
    int64_t lastRecordedFrameEnd(int64_t below) const;

    int64_t length_;
    double sampleRate_;
    int64_t count_;
    SampleMemory buffer_;
    std::atomic<int64_t> writeEnd_{0};
    // The written range: its first frame in the upper 32 bits, its end in the
    // lower, so that a writer grows both and the reader takes both at once.
    static constexpr uint64_t kNoneWritten = uint64_t{0xffffffff} << 32;
    mutable std::atomic<uint64_t> written_{kNoneWritten};
    std::atomic<uint64_t> mark_{kUnmarked};
    std::atomic<uint64_t> silentMark_{kUnmarked};
    mutable std::mutex savedFileMutex_;
    std::optional<SavedFile> savedFile_;
};

} // namespace kr
