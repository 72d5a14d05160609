#pragma once

#include "KorvalinStream/RawValues.h"
#include "KorvalinStream/VXStreamDestination.h"
#include "Platform/Network/Bonjour.h"
#include "Platform/Network/TCPNetwork.h"
#include "Platform/Queues/CancelToken.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kr {

// The destination through which the broadcast reaches its listeners: TCP on the
// application's fixed loopback port and, with reach nearby while Bonjour
// answers, on a port of every interface advertised through Bonjour. Every
// accepted connection becomes a subscriber that gets the greeting, control
// frames and, once it has identified itself, audio. Everything runs on the
// link's queue; a failed listener, or Bonjour not answering, is retried with
// back-off and reported through the status, never thrown.
// Callbacks hold it weakly, so it must be owned by a shared_ptr.
class LocalNetworkDestination final : public VXStreamDestination,
                                      public std::enable_shared_from_this<LocalNetworkDestination> {
public:
    enum class Reach { thisDevice, nearby };
    static constexpr int64_t maxConnections = 16;

    // Opens nothing. `bonjour` advertises the network listener; it is used
    // only with reach nearby.
    LocalNetworkDestination(Reach reach, std::optional<uint16_t> loopbackPort,
                            std::shared_ptr<TCPNetwork> network, std::shared_ptr<Bonjour> bonjour);
    ~LocalNetworkDestination() override;
    LocalNetworkDestination(const LocalNetworkDestination&) = delete;
    LocalNetworkDestination& operator=(const LocalNetworkDestination&) = delete;

    Reach reach() const { return reach_; }

    const std::string& id() const override { return id_; }
    std::expected<void, VXStreamError> start(std::shared_ptr<const VXStreamLink> link) override;
    void stop(const std::optional<Frame>& farewell) override;
    void send(const Frame& frame, bool isAudio) override;
    void update(const VXStream::Info& info) override;
    void restartIfNeeded() override;
    VXStreamDestinationStatus status() const override;

private:
    using Health = VXStreamDestinationStatus::Health;
    struct Subscriber;

    // Listeners.
    void buildLoopback(const VXStream::Info& info);
    void buildNetwork();
    void bonjourChecked(int64_t generation, const Bonjour::Availability& availability);
    void openNetwork(const VXStream::Info& info);
    void startListener(const std::shared_ptr<TCPListener>& listener, bool loopback);
    void loopbackState(const std::shared_ptr<TCPListener>& listener,
                       const TCPListener::State& state);
    void networkState(const std::shared_ptr<TCPListener>& listener,
                      const TCPListener::State& state);
    void registrationState(const std::shared_ptr<TCPListener>& listener,
                           const std::shared_ptr<BonjourRegistration>& registration,
                           const BonjourRegistration::State& state);
    void advertise(uint16_t port);
    void bonjourFailed(const BonjourRegistration::State& state);
    void networkRefused();
    void networkFailed(const std::string& message);
    void cancelNetwork();
    void scheduleRebuild(bool loopback);
    void changed() const;

    // Subscribers.
    void accept(std::shared_ptr<TCPConnection> connection, bool loopback);
    void connectionState(const std::shared_ptr<Subscriber>& subscriber,
                         const TCPConnection::State& state);
    void readNext(const std::shared_ptr<Subscriber>& subscriber);
    void received(const std::shared_ptr<Subscriber>& subscriber, const TCPConnection::Bytes& bytes,
                  bool complete, bool failed);
    void answerPing(Subscriber& subscriber, uint64_t t1);
    void transmit(const std::shared_ptr<Subscriber>& subscriber, Frame data);
    void drop(const Subscriber& subscriber, bool force);
    bool isCurrent(const Subscriber& subscriber) const;
    void startSweep();
    void sweep();
    void bidFarewell(const std::optional<Frame>& farewell);

    std::string id_ = "local";
    Reach reach_;
    std::optional<uint16_t> loopbackPortOverride_;
    std::shared_ptr<TCPNetwork> network_;
    std::shared_ptr<Bonjour> bonjour_;

    std::shared_ptr<const VXStreamLink> link_;
    std::shared_ptr<TCPListener> loopback_;
    std::shared_ptr<TCPListener> networkListener_;
    std::shared_ptr<BonjourRegistration> registration_;
    std::string serviceName_;
    BonjourTXT serviceTXT_;
    std::map<const TCPConnection*, std::shared_ptr<Subscriber>> subs_;
    Health loopbackHealth_ = Health::off();
    Health networkHealth_ = Health::off();
    std::optional<uint16_t> boundPort_;
    bool denied_ = false;
    std::optional<std::string> advertised_;
    int64_t totalBytes_ = 0;
    int64_t totalDrops_ = 0;
    bool running_ = false;
    int64_t loopbackGen_ = 0;
    int64_t networkGen_ = 0;
    double loopbackBackoff_ = 1.0;
    double networkBackoff_ = 1.0;
    std::optional<CancelToken> sweepTimer_;
    uint64_t lastSweep_ = 0;
};

template <> struct RawValues<LocalNetworkDestination::Reach> {
    static constexpr std::array<std::pair<LocalNetworkDestination::Reach, std::string_view>, 2>
        table{{
            {LocalNetworkDestination::Reach::thisDevice, "thisDevice"},
            {LocalNetworkDestination::Reach::nearby, "nearby"},
        }};
};

} // namespace kr
