#pragma once

#include "KorvalinStream/VXStreamFrame.h"
#include "KorvalinStream/VXStreamWireError.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

namespace kr {

// Splits one connection's byte stream into frames. Its buffer is allocated once;
// appends copy only the new bytes and move the unread ones to the front only when
// the tail is too short. Not synchronised: it belongs to one connection's queue.
class VXStreamFrameReader {
public:
    // maxFrameBytes is clamped to 64...65536; the capacity is at least room for
    // two largest frames.
    VXStreamFrameReader(int64_t capacity, int64_t maxFrameBytes);

    // Takes the bytes, or none of them (overflow) when they do not fit beside the
    // unread ones.
    std::expected<void, VXStreamWireError> append(std::span<const uint8_t> bytes);

    // Calls handler(frame, frameBytes) for each complete frame, where frameBytes
    // counts the length prefix too, and returns how many it handled; a trailing
    // partial frame waits. A bad length or a frame that does not parse stays
    // unread, so the same error comes back on the next drain. An exception from
    // the handler propagates with its frame consumed. Audio payloads are valid
    // only inside the handler.
    template <class Handler> std::expected<int64_t, VXStreamWireError> drain(Handler&& handler) {
        int64_t count = 0;
        for (;;) {
            auto next = take();
            if (!next) return std::unexpected(std::move(next.error()));
            if (!*next) break;
            handler((*next)->frame, (*next)->bytes);
            ++count;
        }
        if (start_ == end_) start_ = end_ = 0;
        return count;
    }

    int64_t buffered() const { return end_ - start_; }
    void reset() { start_ = end_ = 0; }

    int64_t capacity() const { return capacity_; }
    int64_t maxFrameBytes() const { return maxFrameBytes_; }

private:
    struct Taken {
        VXStreamFrame frame;
        int64_t bytes;
    };
    // The next complete frame, consumed; none when it has not fully arrived.
    std::expected<std::optional<Taken>, VXStreamWireError> take();

    std::unique_ptr<uint8_t[]> buf_;
    int64_t capacity_;
    int64_t start_ = 0; // first unread byte
    int64_t end_ = 0;   // after the last buffered byte
    int64_t maxFrameBytes_;
};

} // namespace kr
