#pragma once

#include "Audio/AudioPlayback.h"

#include <functional>
#include <memory>
#include <utility>

namespace kr::test {

// What a fake player was told, kept after the player is dropped.
struct FakeRecord {
    double duration = 10;
    double time = 0;
    bool playing = false;
    int plays = 0;
    int loops = 0;
    bool stopped = false;
    std::function<void()> onFinished;

    // The end of a pass that does not repeat.
    void finish() {
        playing = false;
        time = duration;
        onFinished();
    }
};

// An audio player that only records; no sound, no file.
class FakeAudio final : public AudioPlayback {
public:
    explicit FakeAudio(std::shared_ptr<FakeRecord> record) : record_(std::move(record)) {}
    double duration() const override { return record_->duration; }
    double currentTime() const override { return record_->time; }
    void setCurrentTime(double seconds) override { record_->time = seconds; }
    bool play() override {
        ++record_->plays;
        record_->playing = true;
        return true;
    }
    void pause() override { record_->playing = false; }
    void stop() override {
        record_->playing = false;
        record_->stopped = true;
    }
    bool isPlaying() const override { return record_->playing; }
    void setNumberOfLoops(int loops) override { record_->loops = loops; }
    void setOnFinished(std::function<void()> onFinished) override {
        record_->onFinished = std::move(onFinished);
    }

private:
    std::shared_ptr<FakeRecord> record_;
};

} // namespace kr::test
