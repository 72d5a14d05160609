#include "Audio/TapeBuffer.h"

#include "Platform/Files/ReadFile.h"
#include "Platform/Files/ZeroBlocks.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kr {
namespace {

// Marks are unique in the process, so no tape's mark ever returns.
std::atomic<uint64_t> nextMark{1};

int64_t framesFor(double sampleRate, double durationSeconds) {
    const double frames = std::trunc(sampleRate * durationSeconds);
    // 2^63 itself does not fit; every double below it converts exactly.
    if (!(frames >= 0 && frames < 0x1p63)) return 0;
    return static_cast<int64_t>(frames);
}

// The frames that hold the first `bytes` bytes of a tape's image.
int64_t framesHolding(uint64_t bytes) {
    constexpr uint64_t kFrameBytes = TapeBuffer::kChannels * sizeof(float);
    return static_cast<int64_t>((bytes + kFrameBytes - 1) / kFrameBytes);
}

// The last frame the written range names; one beyond is the tape's end.
constexpr int64_t kLastNamedFrame = 0xfffffffe;

} // namespace

TapeBuffer::TapeBuffer(double sampleRate, double durationSeconds)
    : TapeBuffer(sampleRate, Frames{framesFor(sampleRate, durationSeconds)}) {
}

TapeBuffer::TapeBuffer(double sampleRate, Frames length)
    : length_(std::max<int64_t>(length.count, 0)), sampleRate_(sampleRate),
      count_(kChannels * length_), buffer_(allocateSamples(static_cast<size_t>(count_))) {
    silentMark_.store(markSamples(), std::memory_order_relaxed);
}

uint64_t TapeBuffer::markSamples() {
    uint64_t current = mark_.load(std::memory_order_relaxed);
    if (current != kUnmarked) return current;
    const uint64_t fresh = nextMark.fetch_add(1, std::memory_order_relaxed);
    // Another thread that marked first wins; its mark names the same samples.
    return mark_.compare_exchange_strong(current, fresh, std::memory_order_relaxed) ? fresh
                                                                                    : current;
}

void TapeBuffer::noteSavedFile(SavedFile file) {
    std::lock_guard lock(savedFileMutex_);
    savedFile_ = std::move(file);
}

std::optional<TapeBuffer::SavedFile> TapeBuffer::savedFile() const {
    std::lock_guard lock(savedFileMutex_);
    if (!savedFile_ || !holdsMark(savedFile_->mark)) return std::nullopt;
    return savedFile_;
}

void TapeBuffer::readSamples(int64_t first, std::span<float> out) const {
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = sample(first + static_cast<int64_t>(i));
}

void TapeBuffer::writeSamples(int64_t first, std::span<const float> in) {
    for (size_t i = 0; i < in.size(); ++i)
        store(first + static_cast<int64_t>(i), in[i]);
    const auto end = first + static_cast<int64_t>(in.size());
    markWritten(first / kChannels, (end + kChannels - 1) / kChannels);
    mark_.store(kUnmarked, std::memory_order_relaxed);
}

void TapeBuffer::clear() {
    // Marked first: a write that comes while or after the samples are zeroed
    // (the render's, when it records meanwhile) takes the mark away again.
    const uint64_t silent = nextMark.fetch_add(1, std::memory_order_relaxed);
    mark_.store(silent, std::memory_order_relaxed);
    for (int64_t i = 0; i < count_; ++i)
        store(i, 0.0f);
    markWritten(0, length_);
    setWriteEnd(0);
    silentMark_.store(silent, std::memory_order_relaxed);
}

void TapeBuffer::markWritten(int64_t first, int64_t end) {
    if (first >= end) return;
    const auto packed = [](int64_t f, int64_t e) {
        return static_cast<uint64_t>(std::clamp<int64_t>(f, 0, kLastNamedFrame)) << 32 |
               static_cast<uint64_t>(std::clamp<int64_t>(e, 0, kLastNamedFrame + 1));
    };
    uint64_t seen = written_.load(std::memory_order_relaxed);
    for (;;) {
        const int64_t oldFirst = static_cast<int64_t>(seen >> 32);
        const int64_t oldEnd = static_cast<int64_t>(seen & 0xffffffff);
        const uint64_t grown = packed(std::min(oldFirst, first), std::max(oldEnd, end));
        // Release: a reader that takes the range sees the samples in it.
        if (grown == seen || written_.compare_exchange_weak(seen, grown, std::memory_order_release,
                                                            std::memory_order_relaxed))
            return;
    }
}

TapeBuffer::FrameRange TapeBuffer::takeWritten() const {
    const uint64_t taken = written_.exchange(kNoneWritten, std::memory_order_acquire);
    const auto first = static_cast<int64_t>(taken >> 32);
    auto end = static_cast<int64_t>(taken & 0xffffffff);
    if (end == 0xffffffff) end = length_;
    return {first, end};
}

bool TapeBuffer::loadFromFile(const std::filesystem::path& path,
                              std::optional<int64_t> recordedLength) {
    const auto expected = static_cast<size_t>(count_) * sizeof(float);
    // A larger file cannot be a tape of this length: refused before it is read.
    const auto file = ReadableFile::open(path, expected);
    if (!file) {
        std::printf("Warning: failed to load tape: %s\n", file.error().message().c_str());
        return false;
    }
    if (file->size() != expected) {
        std::printf("Warning: tape file size mismatch (got %ju, expected %zu)\n",
                    static_cast<uintmax_t>(file->size()), expected);
        return false;
    }
    // The file's holes are read as the memory's zeros.
    if (!isSilent()) std::memset(buffer_.get(), 0, expected);
    const auto bytes = std::as_writable_bytes(std::span(buffer_.get(), expected / sizeof(float)));
    const auto dataEnd = file->readDataInto(bytes);
    if (!dataEnd) {
        std::printf("Warning: failed to load tape: %s\n", dataEnd.error().message().c_str());
        clear();
        return false;
    }
    const bool silent = allZero(bytes.first(*dataEnd));
    mark_.store(kUnmarked, std::memory_order_relaxed);
    markWritten(0, length_);
    setWriteEnd(recordedLength ? std::clamp<int64_t>(*recordedLength, 0, length_)
                               : lastRecordedFrameEnd(framesHolding(*dataEnd)));
    const uint64_t mark = markSamples();
    if (silent) silentMark_.store(mark, std::memory_order_relaxed);
    noteSavedFile({.path = path, .identity = file->identity(), .mark = mark});
    return true;
}

int64_t TapeBuffer::lastRecordedFrameEnd(int64_t below) const {
    for (int64_t frame = std::min(below, length_) - 1; frame >= 0; --frame) {
        // -0.0 compares equal to 0 and counts as silent.
        if (sample(2 * frame) != 0.0f || sample(2 * frame + 1) != 0.0f) return frame + 1;
    }
    return 0;
}

void TapeBuffer::prefetch(int64_t from, int64_t to) const {
    if (length_ == 0) return;
    to = std::clamp(to, from - kPrefetchFrames + 1, from + kPrefetchFrames - 1);
    const int64_t first = std::clamp(std::min(from, to), int64_t{0}, length_ - 1);
    const int64_t last = std::clamp(std::max(from, to), int64_t{0}, length_ - 1);
    // Each line from the first frame's to the last frame's once; asking for
    // one is not an access, so a line that begins before the tape does no harm.
    constexpr uintptr_t kLine = 64;
    const auto end = reinterpret_cast<uintptr_t>(buffer_.get() + kChannels * last);
    for (auto at = reinterpret_cast<uintptr_t>(buffer_.get() + kChannels * first) & ~(kLine - 1);
         at <= end; at += kLine)
        __builtin_prefetch(reinterpret_cast<const void*>(at));
}

} // namespace kr
