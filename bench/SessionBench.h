#pragma once

#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace kr::bench {

// Save lines would mix with the table.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        ::dup2(devNull_, STDOUT_FILENO);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(out_, STDOUT_FILENO);
        ::close(out_);
        ::close(devNull_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int out_ = ::dup(STDOUT_FILENO);
    int devNull_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
};

// A folder of this process's own in the temporary folder.
inline std::filesystem::path benchFolder(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("korvalin-bench-" + name + "-" + std::to_string(::getpid()));
}

// Drops the page cache of every file in `folder`, so that the next read comes
// from the disk. Saved files are synced: their pages are clean and go.
inline void evictFromPageCache(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

constexpr double kRate = 48000;

// The session of a user who recorded one take on each of 20 tracks of
// 2-minute tapes: `takeMillis` of sound from the start of each side A.
constexpr int64_t kTakeTracks = 20;
constexpr int64_t kTakeTapeLength = 120 * static_cast<int64_t>(kRate);

struct TakeSession {
    explicit TakeSession(int64_t takeMillis) : transport(kTakeTapeLength, kRate) {
        transport.trackCount = kTakeTracks;
        const int64_t frames = takeMillis * static_cast<int64_t>(kRate) / 1000;
        for (int64_t track = 0; track < kTakeTracks; ++track) {
            auto tape = std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{kTakeTapeLength});
            float* samples = tape->writableBuffer();
            for (int64_t i = 0; i < frames * TapeBuffer::kChannels; ++i)
                samples[i] = static_cast<float>((i + track) % 97) / 97.0f - 0.5f;
            tape->setWriteEnd(frames);
            slots.install(TapeSlots::slotIndex(0, track), std::move(tape));
        }
    }
    // Every take played into again since the last save.
    void change() {
        for (int64_t track = 0; track < kTakeTracks; ++track) {
            auto tape = slots.tape(TapeSlots::slotIndex(0, track));
            tape->setSample(0, tape->sample(0) + 0.25f);
        }
    }

    TransportState transport;
    TapeSlots slots;
};

} // namespace kr::bench
