#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace kr {

// Writes what an output device plays to a 32-bit float WAV file. write()
// runs on the I/O thread: it only copies into a ring and never blocks; a
// writer thread appends the ring to the file and rewrites the header sizes
// every quarter second, so the file is readable while it grows.
class WavFileRecorder {
public:
    // Fails when the file cannot be created.
    static std::unique_ptr<WavFileRecorder> create(const std::filesystem::path& path,
                                                   uint32_t channels, double sampleRate);
    ~WavFileRecorder();
    WavFileRecorder(const WavFileRecorder&) = delete;
    WavFileRecorder& operator=(const WavFileRecorder&) = delete;

    // Missing planes are written silent; frames that find the ring full are dropped.
    void write(std::span<float* const> planes, uint32_t frames);

private:
    WavFileRecorder(std::FILE* file, uint32_t channels, double sampleRate);

    void writerLoop();
    void drain();
    void writeHeader();

    std::FILE* file_;
    uint32_t channels_;
    uint32_t sampleRate_;
    uint64_t dataBytes_ = 0;
    std::vector<float> ring_;                    // interleaved frames
    std::atomic<uint64_t> written_{0}, read_{0}; // samples
    std::vector<float> chunk_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread writer_;
};

} // namespace kr
