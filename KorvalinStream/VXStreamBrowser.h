#pragma once

#include "KorvalinStream/VXStreamInfo.h"
#include "KorvalinStream/VXStreamSub.h"
#include "Platform/Network/Bonjour.h"
#include "Platform/Network/NetworkEndpoint.h"
#include "Platform/Queues/CancelToken.h"
#include "Platform/Queues/Observable.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kr {

// Finds the stations of the stream protocol and keeps one sorted list of them
// for a listener: Bonjour on the local network, and a probe of every loopback
// port of this machine every 3 s. Lives on the main thread; Bonjour callbacks
// and probe results are handed to it there. Prints and throws nothing.
class VXStreamBrowser {
public:
    struct Found {
        VXStream::Info info;
        NetworkEndpoint endpoint;
        std::chrono::system_clock::time_point lastSeen;
        std::string label;
        bool operator==(const Found&) const = default;
    };

    struct BrowseState {
        enum class Case { idle, browsing, denied, failed };
        Case kind = Case::idle;
        std::string message; // for failed

        static BrowseState idle() { return {Case::idle, {}}; }
        static BrowseState browsing() { return {Case::browsing, {}}; }
        static BrowseState denied() { return {Case::denied, {}}; }
        static BrowseState failed(std::string message) {
            return {Case::failed, std::move(message)};
        }
        bool operator==(const BrowseState&) const = default;
    };

    using Ports = std::map<std::string, uint16_t>; // app id to loopback port
    using Rows = std::vector<Found>;
    // One pass over the ports; done gets the rows of the stations that
    // answered, on any thread.
    using ProbePass =
        std::function<void(const Ports&, const VXStream::Sub&, std::function<void(Rows)> done)>;

    static constexpr std::chrono::seconds passInterval{3};
    static constexpr double probeTimeout = 0.5;

    // `bonjour` browses the local network; without it only this machine is
    // searched. Its callbacks run on its own queue ("kr.stream.browse").
    VXStreamBrowser(std::set<std::string> excludeSIDs, bool peerToPeer,
                    std::shared_ptr<Bonjour> bonjour, Ports loopbackPorts, VXStream::Sub me,
                    ProbePass probePass = probeAll);
    ~VXStreamBrowser();
    VXStreamBrowser(const VXStreamBrowser&) = delete;
    VXStreamBrowser& operator=(const VXStreamBrowser&) = delete;

    const Observable<Rows>& streams() const { return streams_; }
    const Observable<BrowseState>& state() const { return state_; }
    const Observable<std::set<std::string>>& excludeSIDs() const { return excludeSIDs_; }
    const Observable<bool>& peerToPeer() const { return peerToPeer_; }
    // Take effect at the next merge, and at the next start of the browse.
    void setExcludeSIDs(std::set<std::string> sids) { excludeSIDs_ = std::move(sids); }
    void setPeerToPeer(bool enabled) { peerToPeer_ = enabled; }
    const VXStream::Sub& me() const { return me_; }

    // Does nothing while started.
    void start();
    // Keeps the rows found so far.
    void stop();
    // The first row of `streams` with that sid, looked for every 100 ms until
    // the timeout; a timeout of 0 or less looks once. An idle browser is
    // started for the search and stopped after it. done runs on the main
    // thread, at once when the answer is known at once.
    void find(const std::string& sid, double timeout,
              std::function<void(std::optional<Found>)> done);

    // Probes every port at once on the queue "kr.stream.probe", each for at
    // most probeTimeout; done gets the rows in finishing order, on that queue.
    static void probeAll(const Ports& ports, const VXStream::Sub& me,
                         std::function<void(Rows)> done);
    // Port 0 gives none.
    static void probe(uint16_t port, double timeout, const VXStream::Sub& me,
                      std::function<void(std::optional<VXStream::Info>)> done);

private:
    struct ProbeLoop {
        bool cancelled = false;
        CancelToken sleep;
    };

    void startBonjour();
    void runPass(const std::shared_ptr<ProbeLoop>& loop);
    void applyLoopback(const Rows& rows);
    void merge();
    void check(const std::string& sid, std::chrono::nanoseconds remaining, bool startedHere,
               std::function<void(std::optional<Found>)> done);
    std::optional<Found> firstWithSID(const std::string& sid) const;

    Observable<Rows> streams_;
    Observable<BrowseState> state_{BrowseState::idle()};
    Observable<std::set<std::string>> excludeSIDs_;
    Observable<bool> peerToPeer_;
    VXStream::Sub me_;
    Ports ports_;
    std::shared_ptr<Bonjour> bonjour_;
    ProbePass probePass_;
    std::shared_ptr<BonjourBrowser> browser_;
    uint64_t browseGen_ = 0;
    std::shared_ptr<ProbeLoop> probeTask_;
    std::map<std::string, Found> bonjourRows_;
    std::map<std::string, Found> loopbackRows_;
    // Hand-overs to the main thread hold this weakly.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace kr
