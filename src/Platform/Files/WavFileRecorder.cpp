/*
 * Moves float samples from write() to the file through a ring with one producer and one consumer.
 * Two sample counters that only grow do the hand-over: write() fills slots before it publishes
 * written_, and drain() copies them out before it publishes read_, so neither side needs a lock
 * for the samples. The file and its byte count belong to the constructor until the thread starts,
 * then to that thread, and to the destructor after the join.
 */
#include "Platform/Files/WavFileRecorder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

namespace kr {

namespace {

constexpr double kRingSeconds = 4;
constexpr auto kFlushPeriod = std::chrono::milliseconds(250);
constexpr uint32_t kHeaderBytes = 44;

// Little-endian whatever the host's byte order, as WAV requires: 44 becomes 2c 00 00 00.
void put32(std::byte* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = std::byte((value >> (8 * i)) & 0xff);
}

void put16(std::byte* at, uint16_t value) {
    at[0] = std::byte(value & 0xff);
    at[1] = std::byte(value >> 8);
}

} // namespace

std::unique_ptr<WavFileRecorder> WavFileRecorder::create(const std::filesystem::path& path,
                                                         uint32_t channels, double sampleRate) {
    // Written as a negation so that a NaN rate is refused too.
    if (channels == 0 || !(sampleRate > 0)) return nullptr;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return nullptr;
    return std::unique_ptr<WavFileRecorder>(new WavFileRecorder(file, channels, sampleRate));
}

WavFileRecorder::WavFileRecorder(std::FILE* file, uint32_t channels, double sampleRate)
    : file_(file), channels_(channels), sampleRate_(static_cast<uint32_t>(sampleRate)),
      ring_(static_cast<size_t>(kRingSeconds * sampleRate) * channels) {
    // A drain takes at most one full ring, so this reserve keeps push_back from ever reallocating.
    // Stereo at 48000 Hz gives 4 * 48000 * 2 = 384000 floats.
    chunk_.reserve(ring_.size());
    writeHeader();
    writer_ = std::thread([this] { writerLoop(); });
}

WavFileRecorder::~WavFileRecorder() {
    {
        // Set under the mutex, or the writer could test the flag, miss the notify and sleep out
        // its whole period.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
    std::fclose(file_);
}

void WavFileRecorder::write(std::span<float* const> planes, uint32_t frames) {
    const uint64_t head = written_.load(std::memory_order_relaxed);
    const uint64_t samples = uint64_t{frames} * channels_;
    // A block goes in whole or not at all: with 383000 samples unread of 384000, 512 stereo frames
    // need 1024 and are dropped.
    if (head + samples - read_.load(std::memory_order_acquire) > ring_.size()) return;
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels_; ++c)
            ring_[(head + uint64_t{i} * channels_ + c) % ring_.size()] =
                c < planes.size() ? planes[c][i] : 0.0f;
    written_.store(head + samples, std::memory_order_release);
}

void WavFileRecorder::writerLoop() {
    std::unique_lock lock(mutex_);
    for (bool last = false; !last;) {
        // True only once stopping_ is set, so the samples that came before the stop get one last
        // drain.
        last = wake_.wait_for(lock, kFlushPeriod, [this] { return stopping_; });
        drain();
    }
}

void WavFileRecorder::drain() {
    const uint64_t tail = read_.load(std::memory_order_relaxed);
    const uint64_t head = written_.load(std::memory_order_acquire);
    if (head == tail) return;
    chunk_.clear();
    for (uint64_t s = tail; s < head; ++s)
        chunk_.push_back(ring_[s % ring_.size()]);
    // The slots are free once copied; releasing them before the slow file calls gives write() the
    // room sooner.
    read_.store(head, std::memory_order_release);
    // writeHeader() leaves the position just behind the header, so each append must seek to the
    // end first.
    std::fseek(file_, 0, SEEK_END);
    std::fwrite(chunk_.data(), sizeof(float), chunk_.size(), file_);
    dataBytes_ += chunk_.size() * sizeof(float);
    writeHeader();
}

void WavFileRecorder::writeHeader() {
    // The cap keeps the RIFF size below, data + 36, from wrapping around 32 bits.
    const auto data = static_cast<uint32_t>(std::min<uint64_t>(dataBytes_, UINT32_MAX - 64));
    const uint32_t blockAlign = channels_ * sizeof(float);
    std::array<std::byte, kHeaderBytes> header{};
    std::memcpy(header.data(), "RIFF", 4);
    put32(&header[4], kHeaderBytes - 8 + data);
    std::memcpy(&header[8], "WAVEfmt ", 8);
    put32(&header[16], 16);
    put16(&header[20], 3); // IEEE float
    put16(&header[22], static_cast<uint16_t>(channels_));
    put32(&header[24], sampleRate_);
    put32(&header[28], sampleRate_ * blockAlign);
    put16(&header[32], static_cast<uint16_t>(blockAlign));
    put16(&header[34], 32);
    std::memcpy(&header[36], "data", 4);
    put32(&header[40], data);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), file_);
    std::fflush(file_);
}

} // namespace kr
