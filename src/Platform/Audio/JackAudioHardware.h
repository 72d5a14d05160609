#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "Platform/Audio/DeviceTable.h"
#include "Platform/Audio/JackClients.h"
#include "Platform/Queues/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <jack/types.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kr {

// The devices of a JACK server, through libjack. Every client with audio
// ports is a device: "jack:" and the client name is its UID, its ports that
// take audio are its outputs and those that give audio its inputs; our own
// clients are left out. Rate and buffer size are the server's. A client of
// our own hears JACK's client, port, buffer-size and sample-rate callbacks and
// rescans on its worker thread; when the server goes away the devices go
// with it, and a poll looks for a server only until one answers again.
class JackAudioHardware final : public AudioHardware {
public:
    struct Options {
        std::string serverName; // empty: JACK's default server
        std::chrono::milliseconds serverPoll{1000};
    };

    // Fails with kAudioServerUnavailable when no server answers, and with
    // kAudioServerTimedOut when libjack did not answer in time.
    static AudioResult<std::unique_ptr<JackAudioHardware>> connect(MainQueue& queue);
    static AudioResult<std::unique_ptr<JackAudioHardware>> connect(MainQueue& queue,
                                                                   Options options);
    ~JackAudioHardware() override;

    AudioResult<std::vector<AudioDeviceID>> devices() const override;
    AudioResult<AudioDeviceID> defaultDevice(AudioScope scope) const override;
    AudioResult<std::string> name(AudioDeviceID device) const override;
    AudioResult<std::string> uid(AudioDeviceID device) const override;
    AudioResult<std::vector<uint32_t>> streamConfiguration(AudioDeviceID device,
                                                           AudioScope scope) const override;
    AudioResult<std::vector<AudioValueRange>>
    availableNominalSampleRates(AudioDeviceID device) const override;
    AudioResult<double> nominalSampleRate(AudioDeviceID device) const override;
    // The server's buffer size; a request to change it is accepted and left
    // to the server, which serves every client with one size.
    AudioResult<uint32_t> bufferFrameSize(AudioDeviceID device) const override;
    AudioStatus setBufferFrameSize(AudioDeviceID device, uint32_t frames) override;
    // JACK has no range and no channel names: these reads fail.
    AudioResult<AudioValueRange> bufferFrameSizeRange(AudioDeviceID device) const override;
    AudioResult<std::string> inputElementName(AudioDeviceID device,
                                              uint32_t element) const override;

private:
    struct Device {
        AudioDeviceID id = kNoAudioDevice;
        std::string name;
        std::vector<std::string> playbackPorts; // take audio: our outputs
        std::vector<std::string> capturePorts;  // give audio: our inputs
        bool physicalPlayback = false;
        bool physicalCapture = false;
    };
    struct Server {
        std::vector<Device> devices;
        double sampleRate = 0;
        uint32_t bufferFrames = 0;
    };

    JackAudioHardware(MainQueue& queue, Options options);

    AudioResult<std::unique_ptr<AudioStream>>
    openStream(const AudioStreamRequest& request) override;
    bool hasDevice(AudioDeviceID device) const override;

    // Worker thread, except in connect().
    bool openMonitor();
    void scan();
    // Nothing when the port list did not come in time.
    std::optional<Server> readServer(jack_client_t* client);
    void update(Server server);
    void serverLost(pid_t lossThread);
    void pollForServer();
    void requestScan();
    void closeMonitorLocked(pid_t lossThread);

    static void scanFrom(void* context);
    static void onClient(const char*, int, void* context);
    static void onPort(jack_port_id_t, int, void* context);
    static int onServerValue(jack_nframes_t, void* context);
    static void onShutdown(jack_status_t, const char*, void* context);

    AudioDeviceID defaultDeviceLocked(AudioScope scope) const;
    DeviceListState stateLocked() const;

    const Options options_;
    MainQueue& queue_;

    using MonitorLink = JackCallbackLink<JackAudioHardware>;

    std::mutex monitorMutex_;
    jack_client_t* monitor_ = nullptr;         // under monitorMutex_
    std::shared_ptr<MonitorLink> monitorLink_; // its callbacks' context, likewise
    // Counts the monitors opened; read by loss listeners, which may not wait.
    std::atomic<uint64_t> monitorGeneration_{0};
    std::atomic<bool> scanRequested_{false};

    DeviceTable<Device> table_;
    double sampleRate_ = 0;     // under table_.mutex
    uint32_t bufferFrames_ = 0; // likewise

    SerialQueue worker_{"korvalin.jack"};
    // Declared after the worker it posts to; removed before the worker stops.
    const int lossListener_;
};

} // namespace kr
