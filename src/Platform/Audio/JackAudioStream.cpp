#include "Platform/Audio/JackAudioStream.h"

#include "Platform/Audio/JackClients.h"
#include "Platform/Audio/JackCycleWatch.h"
#include "Platform/Time/HostClock.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <jack/jack.h>
#include <mutex>
#include <utility>

namespace kr {

class JackAudioStream::Client : public std::enable_shared_from_this<Client> {
public:
    explicit Client(Setup setup) : setup_(std::move(setup)) {}

    AudioStatus open() {
        handle_ = openJackClient(setup_.clientName, setup_.serverName);
        if (!handle_) return kAudioServerUnavailable;
        const bool output = setup_.scope == AudioScope::output;
        for (size_t c = 0; c < setup_.devicePorts.size(); ++c) {
            const std::string name = (output ? "out_" : "in_") + std::to_string(c + 1);
            const auto port = registerJackPort(handle_, name, JACK_DEFAULT_AUDIO_TYPE,
                                               output ? JackPortIsOutput : JackPortIsInput);
            if (!port) return kAudioServerUnavailable;
            if (!*port) return kAudioBackendFailure;
            ports_.push_back(*port);
        }
        if (jack_set_process_callback(handle_, &Client::onProcess, link_.get()) != 0)
            return kAudioBackendFailure;
        jack_on_info_shutdown(handle_, &Client::onShutdown, link_.get());
        return kAudioNoError;
    }

    AudioStatus start() {
        std::lock_guard lock(mutex_);
        if (lost_.load() || !handle_) return kAudioServerUnavailable;
        const auto activated = activateJackClient(handle_);
        if (!activated) return leaveBehindLocked();
        if (*activated != 0) return kAudioServerUnavailable;
        if (setup_.connectPorts)
            if (AudioStatus status = connectLocked()) return status;
        watch_.arm();
        return kAudioNoError;
    }

    AudioStatus stop() {
        std::lock_guard lock(mutex_);
        watch_.disarm();
        if (!lost_.load() && handle_ && !deactivateJackClient(handle_)) leaveBehindLocked();
        return kAudioNoError;
    }

    void close() {
        std::lock_guard lock(mutex_);
        closeLocked();
    }

private:
    AudioStatus connectLocked() {
        const bool output = setup_.scope == AudioScope::output;
        for (size_t c = 0; c < ports_.size(); ++c) {
            const std::string ours = jack_port_name(ports_[c]);
            const std::string& theirs = setup_.devicePorts[c];
            const auto connected = output ? connectJackPorts(handle_, ours, theirs)
                                          : connectJackPorts(handle_, theirs, ours);
            if (!connected) return leaveBehindLocked();
            if (*connected != 0 && *connected != EEXIST) {
                if (!deactivateJackClient(handle_)) return leaveBehindLocked();
                return kAudioUnknownDevice; // the device's port went away
            }
        }
        return kAudioNoError;
    }

    void closeLocked() {
        watch_.disarm();
        if (!handle_) return;
        link_->shut();
        closeJackClient(std::exchange(handle_, nullptr), link_, lossThread_.load());
    }

    // A call that did not return in time: the client stays behind with it,
    // and the stream is lost as when its server goes.
    AudioStatus leaveBehindLocked() {
        lost_.store(true);
        closeLocked();
        reportLoss();
        return kAudioServerUnavailable;
    }

    // On the watch's thread. A start, stop or close that holds the client
    // meanwhile is in a bounded call of its own, which settles the stream.
    void serverStalled() {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock || !handle_ || lost_.load()) return;
        link_->shut();
        // The server went away meanwhile: its loss closes the client.
        if (lost_.exchange(true)) return;
        closeJackClientOfStalledServer(std::exchange(handle_, nullptr), link_);
        reportLoss();
    }

    // Once, on the main queue; the posted work keeps the client's state alive.
    void reportLoss() {
        if (reported_.exchange(true)) return;
        setup_.queue->post([self = shared_from_this()] {
            self->close();
            if (self->setup_.lost) self->setup_.lost(kAudioServerUnavailable);
        });
    }

    // A stop or close racing a lost server kills this thread without the
    // server's handshake, possibly in the middle of a render.
    static int onProcess(jack_nframes_t frames, void* context) {
        Link::reach(context, [frames](Client& self) {
            self.watch_.beat();
            const size_t count = self.ports_.size();
            for (size_t c = 0; c < count; ++c)
                self.planes_[c] = static_cast<float*>(jack_port_get_buffer(self.ports_[c], frames));
            self.setup_.client->process(std::span(self.planes_.data(), count), frames,
                                        hostTimeNanos());
        });
        return 0;
    }

    // On a JACK thread: flag and post, nothing else.
    static void onShutdown(jack_status_t, const char*, void* context) {
        JackCallbackScope scope;
        const pid_t thread = noteJackServerLost();
        Link::reach(context, [thread](Client& self) {
            self.lossThread_.store(thread);
            self.lost_.store(true);
            self.reportLoss();
        });
    }

    using Link = JackCallbackLink<Client>;

    const Setup setup_;
    const std::shared_ptr<Link> link_ = std::make_shared<Link>(*this);
    std::mutex mutex_; // the handle's life; never taken by a JACK thread
    jack_client_t* handle_ = nullptr;
    std::atomic<bool> lost_{false};
    std::atomic<bool> reported_{false};
    std::atomic<pid_t> lossThread_{0};
    std::vector<jack_port_t*> ports_;
    std::array<float*, kMaxAudioChannels> planes_{}; // process thread only
    // Last: its thread ends before the rest goes.
    JackCycleWatch watch_{[this] { serverStalled(); }};
};

JackAudioStream::JackAudioStream(std::shared_ptr<Client> client) : client_(std::move(client)) {
}

AudioResult<std::unique_ptr<JackAudioStream>> JackAudioStream::open(Setup setup) {
    if (setup.devicePorts.empty() || setup.devicePorts.size() > kMaxAudioChannels)
        return std::unexpected(kAudioFormatNotSupported);
    auto client = std::make_shared<Client>(std::move(setup));
    if (AudioStatus status = client->open()) {
        client->close();
        return std::unexpected(status);
    }
    return std::unique_ptr<JackAudioStream>(new JackAudioStream(std::move(client)));
}

JackAudioStream::~JackAudioStream() {
    // Also after a loss whose report is still queued: no JACK thread may call
    // the unit once its stream is gone.
    client_->close();
}

AudioStatus JackAudioStream::start() {
    return client_->start();
}

AudioStatus JackAudioStream::stop() {
    return client_->stop();
}

} // namespace kr
