#pragma once

#include "Platform/Audio/AudioStream.h"
#include "Platform/Queues/MainQueue.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kr {

// One JACK client of its own with a port per plane, connected to the
// device's ports while started; the process callback hands the server's
// buffers to the unit. When the server goes away, JACK's shutdown callback
// only flags the stream and posts to the main queue, which closes the client
// and reports the loss. The client is closed exactly once, never on a JACK
// thread: by the main queue after a loss, or by the stream's destructor when
// that comes first. A libjack call that does not return in time leaves the
// client behind and loses the stream as a server that went away does, and so
// does a server that runs no cycle for as long while the stream is started
// (a stopped one): its client then closes off the main queue.
class JackAudioStream final : public AudioStream {
public:
    struct Setup {
        std::string serverName; // empty: JACK's default server
        std::string clientName; // unique among our clients
        AudioScope scope = AudioScope::output;
        // The device's ports, one per plane, in channel order.
        std::vector<std::string> devicePorts;
        // False: the ports stay unconnected (a stream that only keeps time).
        bool connectPorts = true;
        AudioStreamClient* client = nullptr;
        MainQueue* queue = nullptr;
        std::function<void(AudioStatus)> lost;
    };

    static AudioResult<std::unique_ptr<JackAudioStream>> open(Setup setup);
    ~JackAudioStream() override;

    // Activates the client and connects its ports; fails when the server or
    // one of the device's ports has gone.
    AudioStatus start() override;
    AudioStatus stop() override;

private:
    class Client;

    explicit JackAudioStream(std::shared_ptr<Client> client);

    std::shared_ptr<Client> client_;
};

} // namespace kr
