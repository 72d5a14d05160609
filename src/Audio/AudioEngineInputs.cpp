// The engine's input side: choosing, building and installing the captures.

#include "Audio/AudioDeviceDiscovery.h"
#include "Audio/AudioEngine.h"
#include "Audio/DeviceInputCapture.h"
#include "Audio/StartupMetrics.h"
#include "Platform/Text/DecimalText.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace kr {

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryInterval = 50ms;

// The configured devices, each once: `inputDeviceUIDs` when present (even
// empty), else `inputDeviceUID`, else the legacy device's UID.
std::vector<std::string> wantedInputUIDs(const AudioEngineConfig& config,
                                         std::optional<AudioDeviceID> legacyID) {
    std::vector<std::string> wanted;
    if (config.inputDeviceUIDs)
        wanted = *config.inputDeviceUIDs;
    else if (config.inputDeviceUID)
        wanted = {*config.inputDeviceUID};
    else if (auto uid = legacyID ? getDeviceUID(*legacyID) : std::nullopt)
        wanted = {*uid};
    std::vector<std::string> distinct;
    for (std::string& uid : wanted)
        if (std::ranges::find(distinct, uid) == distinct.end()) distinct.push_back(std::move(uid));
    return distinct;
}

std::vector<AudioDeviceInfo> inputDevices() {
    std::vector<AudioDeviceInfo> devices = enumerateAudioDevices();
    std::erase_if(devices, [](const AudioDeviceInfo& device) { return !device.hasInput; });
    return devices;
}

// A started capture, or why there is none.
struct CaptureAttempt {
    std::shared_ptr<DeviceInputCapture> capture;
    std::optional<std::string> failure;
};

CaptureAttempt openCapture(const AudioDeviceInfo& device, double outputRate, int64_t deviceFrames) {
    auto made = DeviceInputCapture::make(device, outputRate, deviceFrames);
    if (!made) return {nullptr, made.error().description};
    if (const AudioStatus status = (*made)->unit().start())
        return {nullptr, "Cannot start input (" + std::to_string(status) + ")"};
    return {std::move(*made), std::nullopt};
}

std::string startupLine(const std::string& uid, std::chrono::steady_clock::duration elapsed) {
    return "input " + uid + ": " + fixedText(std::chrono::duration<double>(elapsed).count(), 3) +
           "s";
}

// The loading task this thread runs, if any: an engine released by its own
// task does not wait for that task.
thread_local const void* currentInputTasks = nullptr;

} // namespace

// Marks the thread as one of the engine's loading tasks until the task ends.
struct AudioEngine::InputTaskScope {
    explicit InputTaskScope(std::shared_ptr<InputTasks> tasks) : tasks(std::move(tasks)) {
        currentInputTasks = this->tasks.get();
    }
    ~InputTaskScope() {
        currentInputTasks = nullptr;
        std::lock_guard lock(tasks->mutex);
        --tasks->running;
        tasks->ended.notify_all();
    }
    InputTaskScope(const InputTaskScope&) = delete;
    InputTaskScope& operator=(const InputTaskScope&) = delete;

    const std::shared_ptr<InputTasks> tasks;
};

void AudioEngine::waitForInputTasks() {
    const int own = currentInputTasks == inputTasks_.get() ? 1 : 0;
    std::unique_lock lock(inputTasks_->mutex);
    inputTasks_->ended.wait(lock, [&] { return inputTasks_->running <= own; });
}

void AudioEngine::loadInputs(const AudioEngineConfig& config,
                             std::optional<AudioDeviceID> legacyID) {
    const std::vector<AudioDeviceInfo> devices = inputDevices();
    const std::vector<std::string> wanted = wantedInputUIDs(config, legacyID);

    int64_t generation = 0;
    {
        std::lock_guard hardware(hardwareLock_);
        generation = ++inputGeneration_;
        std::lock_guard routing(routingLock_);
        errors_.clear();
        for (const std::string& uid : wanted)
            errors_[uid] = kOpeningInput;
    }

    for (const std::string& uid : wanted) {
        auto device = std::ranges::find(devices, uid, &AudioDeviceInfo::uid);
        if (device == devices.end()) {
            std::lock_guard routing(routingLock_);
            errors_[uid] = "Disconnected — reconnect to restore";
            continue;
        }
        // Each device opens on a task of its own; the task gives up when the
        // engine is gone or shut down and waits while a session operation
        // holds the transport.
        {
            std::lock_guard tasks(inputTasks_->mutex);
            ++inputTasks_->running;
        }
        std::thread([weak = weak_from_this(), tasks = inputTasks_, device = *device, generation,
                     rate = sampleRate(), frames = int64_t{config.bufferSize}] {
            // Declared first: the task counts as running until its capture is gone.
            const InputTaskScope scope(tasks);
            const auto began = std::chrono::steady_clock::now();
            CaptureAttempt attempt = openCapture(device, rate, frames);
            // The engine is held only while the task looks, so that it can go
            // away during a session operation; then the task gives up.
            std::shared_ptr<AudioEngine> engine;
            while (true) {
                engine = weak.lock();
                if (!engine) return;
                if (engine->installInput(attempt.capture, attempt.failure, device.uid, generation))
                    break;
                engine.reset();
                std::this_thread::sleep_for(kRetryInterval);
            }
            StartupMetrics::record(
                startupLine(device.uid, std::chrono::steady_clock::now() - began));
            // Whoever hears of the load may release the engine and the
            // hardware: by then this task holds neither a capture nor the engine.
            const std::function<void()> inputsChanged = engine->onInputsChanged;
            attempt.capture.reset();
            engine.reset();
            if (inputsChanged) inputsChanged();
        }).detach();
    }
    if (onInputsChanged) onInputsChanged();
}

bool AudioEngine::installInput(const std::shared_ptr<DeviceInputCapture>& capture,
                               const std::optional<std::string>& failure, const std::string& uid,
                               int64_t generation) {
    std::lock_guard hardware(hardwareLock_);
    if (generation != inputGeneration_) {
        // A later load, a shutdown or a re-target took over.
        if (capture) capture->unit().stop();
        return true;
    }
    if (transport_->sessionOperationRunning()) return false;

    if (capture && auHAL_) {
        // The render never sees the list change.
        withOutputStopped([&] {
            std::lock_guard routing(routingLock_);
            sources_.push_back(capture);
            renderSources_.push_back(capture.get());
            render_->setInputSources(renderSources_);
            inputDeviceID_ = sources_.front()->device().id;
            inputChannelCount_ = sources_.front()->channelCount();
            errors_.erase(uid);
        });
        measureLatency();
    } else {
        std::lock_guard routing(routingLock_);
        errors_[uid] = failure.value_or("Input unavailable");
    }
    return true;
}

} // namespace kr
