#pragma once

#include <functional>

namespace kr {

// A player of one decoded audio file, controlled from the main thread.
class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;

    // Seconds.
    virtual double duration() const = 0;
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    // Whether playback began.
    virtual bool play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // -1 repeats endlessly, 0 plays once.
    virtual void setNumberOfLoops(int loops) = 0;
    // Runs on the main queue each time a pass that does not repeat ends.
    virtual void setOnFinished(std::function<void()> onFinished) = 0;
};

} // namespace kr
