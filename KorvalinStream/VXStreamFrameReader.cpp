/*
 * Buffers a connection's bytes and cuts them into frames. append puts new bytes after end_, take
 * consumes from start_, and the codec parses each body in place without copying it out. The unread
 * bytes are always those from start_ up to end_.
 */
#include "KorvalinStream/VXStreamFrameReader.h"

#include "KorvalinStream/ByteOrder.h"
#include "KorvalinStream/VXStreamCodec.h"

#include <algorithm>
#include <cstring>

namespace kr {

namespace {

constexpr int64_t smallestMaxFrameBytes = 64;

int64_t clampedMaxFrameBytes(int64_t requested) {
    return std::clamp(requested, smallestMaxFrameBytes, VXStream::maxFrameBytes);
}

} // namespace

// The clamp is called twice because capacity_ is initialised before maxFrameBytes_ and cannot read
// it yet. A request of 10 becomes 64, which makes the capacity at least 2 x 64 + 4 = 132.
VXStreamFrameReader::VXStreamFrameReader(int64_t capacity, int64_t maxFrameBytes)
    : capacity_(
          std::max(capacity, 2 * clampedMaxFrameBytes(maxFrameBytes) + VXStreamCodec::prefixBytes)),
      maxFrameBytes_(clampedMaxFrameBytes(maxFrameBytes)) {
    buf_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity_));
}

std::expected<void, VXStreamWireError> VXStreamFrameReader::append(std::span<const uint8_t> bytes) {
    auto n = std::ssize(bytes);
    if (n == 0) return {};
    if (capacity_ - end_ < n) {
        int64_t unread = end_ - start_;
        // The two ranges may overlap, hence memmove. With capacity 132, start_ 100, end_ 120 and
        // 20 new bytes, the tail of 12 is too short; moving the 20 unread bytes leaves room for
        // 112.
        if (start_ > 0 && unread > 0) std::memmove(buf_.get(), buf_.get() + start_, unread);
        start_ = 0;
        end_ = unread;
        if (capacity_ - end_ < n) return std::unexpected(VXStreamWireError::overflow());
    }
    std::memcpy(buf_.get() + end_, bytes.data(), static_cast<size_t>(n));
    end_ += n;
    return {};
}

std::expected<std::optional<VXStreamFrameReader::Taken>, VXStreamWireError>
VXStreamFrameReader::take() {
    int64_t available = end_ - start_;
    if (available < VXStreamCodec::prefixBytes) return std::nullopt;
    int64_t length = ByteOrder::loadBigEndian<uint32_t>(buf_.get() + start_);
    // Checked before waiting for the body, so a bad length is reported as soon as its four bytes
    // are there.
    if (length < VXStreamCodec::headerBytes || length > maxFrameBytes_)
        return std::unexpected(VXStreamWireError::badLength(length));
    int64_t bytes = length + VXStreamCodec::prefixBytes;
    if (available < bytes) return std::nullopt;
    auto frame = VXStreamCodec::parse(
        {buf_.get() + start_ + VXStreamCodec::prefixBytes, static_cast<size_t>(length)});
    if (!frame) return std::unexpected(std::move(frame.error()));
    // Advances only after a successful parse, which keeps a refused frame unread. The bytes stay
    // in place, so an audio payload can still view them.
    start_ += bytes;
    return Taken{std::move(*frame), bytes};
}

} // namespace kr
