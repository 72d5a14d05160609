/*
 * Runs the life cycle of the audio output and of the input captures beside it. The constructor
 * chooses devices and a rate, sets up the output unit, then builds the tape, the transport and the
 * render that the unit's callback calls. start() and stop() work on the same unit,
 * retargetDevices() replaces it, and shutdown() disposes of it. Hardware changes run under the
 * recursive hardwareLock_, so these methods can call one another while holding it. What the render
 * borrows by raw pointer is exchanged only while the unit is stopped or gone.
 */
#include "Audio/AudioEngine.h"

#include "Audio/DeviceInputCapture.h"
#include "Platform/Queues/NotificationCenter.h"
#include "Platform/Text/DecimalText.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace kr {

AudioEngine::AudioEngine(const AudioEngineConfig& config,
                         std::optional<AudioDeviceID> inputDeviceID,
                         std::optional<AudioDeviceID> outputDeviceID)
    : AudioEngine(config, inputDeviceID, outputDeviceID, Environment{}) {
}

// A configured buffer of 512 gives a maxFrames_ of 8192, and one of 16384 gives 16384. maxFrames_
// is declared before the rack and the effect chains, so they are built with its final value.
AudioEngine::AudioEngine(const AudioEngineConfig& config,
                         std::optional<AudioDeviceID> inputDeviceID,
                         std::optional<AudioDeviceID> outputDeviceID,
                         const Environment& environment)
    : config_(config), maxFrames_(std::max<int64_t>(config.bufferSize, kMinMaxFrames)),
      bufferSize_(config.bufferSize),
      routingBus_(environment.routingBus ? *environment.routingBus : KorvalinRoutingBus::shared()),
      busReader_(environment.busName.c_str()), instrumentRack_(maxFrames_),
      inputAUChain_(maxFrames_), outputAUChain_(maxFrames_) {
    if (!busReader_.host())
        std::printf("halcyx-bus: not available (shm_open failed — not fatal)\n");

    const Devices devices = chooseDevices(inputDeviceID, outputDeviceID);
    std::lock_guard hardware(hardwareLock_);
    // The output unit comes first: the rate it runs at is the engine's.
    const double rate = setupAtDeviceRateIfRefused(
        chooseSampleRate(config_.sampleRate, devices.output), devices.output);

    auto tape = std::make_shared<TapeBuffer>(rate, config_.tapeLengthSeconds);
    // However short the configured length, a tape holds at least one frame.
    if (tape->length() == 0) tape = std::make_shared<TapeBuffer>(rate, TapeBuffer::Frames{1});
    // Read now because the next line moves the tape away, and the transport still needs its
    // length.
    const int64_t tapeLength = tape->length();
    tapeSlots_.install(TapeSlots::slotIndex(0, 0), std::move(tape));
    transport_ = std::make_shared<TransportState>(tapeLength, rate);

    // The render owns the scratch buffers, speed filters and effect processors.
    render_ = std::make_unique<LooperRender>(
        LooperRender::Links{*transport_, tapeSlots_, busReader_, instrumentRack_, inputAUChain_,
                            outputAUChain_, routingBus_.kerfinToKorvalinInput,
                            routingBus_.korvalinToKerfin},
        maxFrames_);
    // The unit has had its callback pointing at this engine since its setup, but render_ exists
    // only from here on. Nothing may start the unit earlier in the constructor.
    render_->setHasOutputUnit(true);
}

// Members are destroyed in reverse order of declaration, so render_ would go before auHAL_.
// shutdown() disposes of the unit first, ahead of the render that its callback uses.
AudioEngine::~AudioEngine() {
    shutdown();
}

AudioEngine::Devices AudioEngine::chooseDevices(std::optional<AudioDeviceID> input,
                                                std::optional<AudioDeviceID> output) {
    const AudioHardware& hardware = AudioHardware::system();
    Devices devices;
    devices.input =
        input ? *input : hardware.defaultDevice(AudioScope::input).value_or(kNoAudioDevice);
    // Without a default output the input device is used for both. If that is missing too, both
    // stay kNoAudioDevice.
    devices.output =
        output ? *output : hardware.defaultDevice(AudioScope::output).value_or(devices.input);
    return devices;
}

// A positive configured rate wins. A configured 0 on a device that reports 44100 gives 44100, and
// a failed or non-positive reading gives 48000.
double AudioEngine::chooseSampleRate(double configured, AudioDeviceID output) {
    if (configured > 0) return configured;
    const auto nominal = AudioHardware::system().nominalSampleRate(output);
    return nominal && *nominal > 0 ? *nominal : kFallbackSampleRate;
}

AudioStatus AudioEngine::setupOutputOnlyAUHAL(double sampleRate, AudioDeviceID deviceID) {
    // Our output unit is output-only by construction; the settings' statuses
    // are not checked, as a refused one shows up when the unit initialises.
    auto unit = std::make_unique<AudioOutputUnit>(AudioHardware::system());
    unit->setDevice(deviceID);
    AudioHardware::system().setBufferFrameSize(deviceID, bufferSize_);
    unit->setStreamFormat(AudioStreamFormat{sampleRate, 2});
    unit->setMaximumFramesPerSlice(bufferSize_);
    unit->setRenderCallback(&AudioEngine::auhalRenderCallback, this);
    // The unit has stopped by then, so isRunning() reads false; the device
    // change it announces brings the hot swap, which builds a new unit.
    unit->setLossHandler([](AudioStatus status) {
        // The handler uses no member of the engine and takes none of its locks.
        std::printf("AUHAL stopped: device lost: %d\n", status);
        NotificationCenter::defaultCenter().post(kInputFormatChangedNotification);
    });
    const AudioStatus status = unit->initialize();
    // The unit is kept even when it failed to initialise, so the returned status is the caller's
    // only sign of it. The assignment also destroys any unit held before.
    auHAL_ = std::move(unit);
    return status;
}

// Some servers run only at their own rate (JACK): one more try at the
// device's, and the engine runs at that rate. Tapes of another rate play at
// the engine's, as a restored session of another rate does.
double AudioEngine::setupAtDeviceRateIfRefused(double sampleRate, AudioDeviceID deviceID) {
    AudioStatus status = setupOutputOnlyAUHAL(sampleRate, deviceID);
    const auto deviceRate = AudioHardware::system().nominalSampleRate(deviceID);
    // The second try is made only if the device reports a usable rate other than the refused one.
    // If 44100 is refused on a device at 48000, the first unit is disposed of and a new one is set
    // up at 48000. The rate changes only when that try succeeds.
    if (status && deviceRate && *deviceRate > 0 && *deviceRate != sampleRate) {
        auHAL_->dispose();
        status = setupOutputOnlyAUHAL(*deviceRate, deviceID);
        if (!status) {
            const std::string device =
                AudioHardware::system().name(deviceID).value_or("the output device");
            std::printf("Audio: %.0f Hz not available on %s; using %.0f Hz\n", sampleRate,
                        device.c_str(), *deviceRate);
            sampleRate = *deviceRate;
        }
    }
    warnIfFailed(status);
    return sampleRate;
}

void AudioEngine::warnIfFailed(AudioStatus initializeStatus) {
    if (initializeStatus)
        std::printf("Warning: AudioUnitInitialize failed (output): %d\n", initializeStatus);
}

// Runs on the render thread and takes no engine lock. The code that stops, disposes or exchanges
// things must therefore keep render_ and what it borrows alive while the unit runs.
AudioStatus AudioEngine::auhalRenderCallback(void* engine, AudioRenderFlags& flags,
                                             const AudioTimeStamp& time, uint32_t frames,
                                             AudioBufferList buffers) {
    if (buffers.empty()) return kAudioNoError;
    return static_cast<AudioEngine*>(engine)->render_->render(flags, time, frames, buffers);
}

void AudioEngine::start() {
    std::lock_guard hardware(hardwareLock_);
    startCaptures();
    // The captures are already running at this point, and they stay so if the output unit is
    // missing or does not start. In that case the latency keeps its former value and a paused LAN
    // sender stays paused.
    if (!auHAL_ || !startOutputUnit()) return;
    measureLatency();
    resumePausedLanSender();
    std::printf("AUHAL started (%" PRId64 " independent inputs, rate: %.0f, buf: %u, RT: %sms)\n",
                inputCount(), sampleRate(), bufferSize_, fixedText(latencyMs(), 1).c_str());
}

void AudioEngine::stop() {
    std::lock_guard hardware(hardwareLock_);
    pauseLiveLanSender();
    if (auHAL_) stopOutputUnit();
    // Cleared after the unit has stopped, so that the render is not using the snapshot at that
    // moment.
    render_->clearCachedSnapshot();
    stopCaptures();
}

void AudioEngine::shutdown() {
    releaseHardware();
    // The wait comes after releaseHardware() has let go of the hardware lock. Installing a capture
    // needs that lock, so waiting while holding it could block for good.
    waitForInputTasks();
}

void AudioEngine::releaseHardware() {
    std::lock_guard hardware(hardwareLock_);
    // Loading tasks carry the generation they were started with. After this step one started at 3
    // no longer matches the current 4, which marks its capture as out of date.
    ++inputGeneration_;
    pauseLiveLanSender();
    // The output goes before the captures, because its render gathers samples from them.
    disposeOutputUnit();
    stopCaptures();
}

void AudioEngine::retargetDevices(std::optional<AudioDeviceID> /*inputDeviceID*/,
                                  std::optional<AudioDeviceID> outputDeviceID,
                                  std::optional<uint32_t> bufferSize) {
    std::lock_guard hardware(hardwareLock_);
    // Takes the hardware lock a second time on this thread, which works only because the mutex is
    // recursive.
    releaseHardware();
    // The render buffers were sized once: a larger size keeps the old one.
    if (bufferSize && *bufferSize > 0 && *bufferSize <= maxFrames_) bufferSize_ = *bufferSize;
    std::vector<std::shared_ptr<DeviceInputCapture>> released;
    {
        std::lock_guard routing(routingLock_);
        // The captures are moved out under the routing lock and released after it. renderSources_
        // and the render's list point to them without owning them, so both are emptied before the
        // captures can go.
        released.swap(sources_);
        renderSources_.clear();
        render_->setInputSources({});
        errors_.clear();
        inputDeviceID_.reset();
        inputChannelCount_ = 0;
    }
    released.clear(); // disposes the captures' units outside the routing lock

    const AudioDeviceID output =
        outputDeviceID
            ? *outputDeviceID
            : AudioHardware::system().defaultDevice(AudioScope::output).value_or(kNoAudioDevice);
    // The unit is asked for the transport's rate, not the new device's own. A failure is printed,
    // and the unit stays in place.
    warnIfFailed(setupOutputOnlyAUHAL(sampleRate(), output));
    render_->setHasOutputUnit(true);

    // The routing lock was released above, as the transport lock may not be taken while it is
    // held.
    std::lock_guard transport(*transport_);
    // At 48000 Hz 20 ms are 960 frames, cut to 256, and at 8000 Hz they are 160, used as they are.
    // The max() below keeps a longer fade that is already pending.
    const auto fade = std::min(static_cast<int64_t>(sampleRate() * 0.02), kRetargetFadeFrames);
    transport_->seekFade = std::max(transport_->seekFade, fade);
}

uint32_t AudioEngine::bufferSize() const {
    std::lock_guard hardware(hardwareLock_);
    return bufferSize_;
}

bool AudioEngine::startOutputUnit() {
    // Announced before the start, because the callback may run before start() returns. A failed
    // start takes the announcement back, so the tape table does not go on counting on a running
    // render.
    tapeSlots_.renderWillStart();
    if (const AudioStatus status = auHAL_->start()) {
        tapeSlots_.renderDidStop();
        std::printf("Failed to start AUHAL: %d\n", status);
        return false;
    }
    return true;
}

void AudioEngine::stopOutputUnit() {
    // The tape table hears of the stop only once the unit has stopped, since it may then release
    // tapes that the render could have been using.
    auHAL_->stop();
    tapeSlots_.renderDidStop();
}

void AudioEngine::disposeOutputUnit() {
    // Makes a repeated release harmless, as when shutdown() is called and the destructor calls it
    // again.
    if (!auHAL_) return;
    auHAL_->dispose();
    auHAL_.reset();
    render_->setHasOutputUnit(false);
    tapeSlots_.renderDidStop();
    // A later output unit starts from the transport as it is then.
    render_->clearCachedSnapshot();
}

void AudioEngine::withOutputStopped(const std::function<void()>& change) {
    std::lock_guard hardware(hardwareLock_);
    // Remembered before the change, so a unit that was prepared but not started, or has stopped by
    // itself, is not started here.
    const bool running = auHAL_ && auHAL_->isRunning();
    if (running) stopOutputUnit();
    change();
    if (running) startOutputUnit();
}

void AudioEngine::setRelayRing(std::shared_ptr<RelayRing> ring) {
    withOutputStopped([&] {
        // The render gets the new pointer first, then the swap leaves the old ring in the
        // parameter. It is released only after this call, when the render no longer points to it.
        render_->setRelayRing(ring.get());
        relayRing_.swap(ring);
    });
}

void AudioEngine::setLanSender(std::shared_ptr<LanSender> sender) {
    withOutputStopped([&] {
        // Exchanged in the same order as the relay ring: the old sender lives until the render has
        // let go of it.
        render_->setLanSender(sender.get());
        lanSender_.swap(sender);
    });
}

// Only a live sender is paused, and resumePausedLanSender() resumes only a paused one, so a sender
// in another state passes through stop() and start() untouched.
void AudioEngine::pauseLiveLanSender() {
    if (lanSender_ && lanSender_->status().state == LanSenderStatus::State::live)
        lanSender_->pause();
}

void AudioEngine::resumePausedLanSender() {
    if (lanSender_ && lanSender_->status().state == LanSenderStatus::State::paused)
        lanSender_->resume();
}

void AudioEngine::startCaptures() {
    // Walks a copy of the list, so the routing lock is not held while a device starts. It is taken
    // only to record an error, and the remaining captures still get their turn.
    for (const auto& capture : inputCaptures()) {
        const AudioStatus status = capture->unit().start();
        if (status == kAudioNoError) continue;
        std::lock_guard routing(routingLock_);
        errors_[capture->device().uid] = "Cannot start input (" + std::to_string(status) + ")";
    }
}

void AudioEngine::stopCaptures() {
    for (const auto& capture : inputCaptures())
        capture->unit().stop();
}

void AudioEngine::measureLatency() {
    double slowestCapture = 0;
    for (const auto& capture : inputCaptures())
        slowestCapture = std::max(slowestCapture, capture->bufferedLatencyMs());
    // 512 frames at 48000 Hz give 10.67 ms, twice that is 21.33 ms, and a slowest capture of 5 ms
    // makes 26.33 ms. Captures count by their maximum because they run side by side.
    latencyMs_.store(bufferSize_ / sampleRate() * 2 * 1000 + slowestCapture,
                     std::memory_order_relaxed);
}

std::vector<std::shared_ptr<DeviceInputCapture>> AudioEngine::inputCaptures() const {
    std::lock_guard routing(routingLock_);
    // The copied shared pointers keep the captures alive for the caller, even if the engine drops
    // them meanwhile.
    return sources_;
}

std::optional<AudioDeviceID> AudioEngine::outputDeviceID() const {
    // The lock keeps the unit from being replaced or disposed of between the check and the read.
    std::lock_guard hardware(hardwareLock_);
    if (!auHAL_) return std::nullopt;
    return auHAL_->device();
}

bool AudioEngine::isRunning() const {
    std::lock_guard hardware(hardwareLock_);
    return auHAL_ && auHAL_->isRunning();
}

// This getter and the three below take only the routing lock, so they need not wait for a device
// start or stop that holds the hardware lock.
std::optional<AudioDeviceID> AudioEngine::inputDeviceID() const {
    std::lock_guard routing(routingLock_);
    return inputDeviceID_;
}

int64_t AudioEngine::inputChannelCount() const {
    std::lock_guard routing(routingLock_);
    return inputChannelCount_;
}

int64_t AudioEngine::inputCount() const {
    std::lock_guard routing(routingLock_);
    return static_cast<int64_t>(sources_.size());
}

std::map<std::string, std::string> AudioEngine::inputErrors() const {
    std::lock_guard routing(routingLock_);
    return errors_;
}

} // namespace kr
