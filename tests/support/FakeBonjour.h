#pragma once

#include "Platform/Network/Bonjour.h"
#include "Platform/Queues/TaskQueue.h"

#include <memory>
#include <string>
#include <vector>

namespace kr::test {

// Bonjour that the test drives: registrations, browsers and resolutions are
// recorded, and every scripted state or result reaches its handler through
// the queue, in order.
class FakeBonjourRegistration final : public BonjourRegistration {
public:
    FakeBonjourRegistration(TaskQueue& queue, std::string name, std::string type, uint16_t port,
                            BonjourTXT txt)
        : name(std::move(name)), type(std::move(type)), port(port), txt(std::move(txt)),
          queue_(queue) {}

    void setStateHandler(std::function<void(const State&)> handler) override {
        handler_ = std::move(handler);
    }
    // Only logs the request: name and txt keep the values from the first advertisement.
    void update(const std::string& newName, const BonjourTXT& newTXT) override {
        updates.emplace_back(newName, newTXT);
    }
    // Counts and nothing more; the handler stays set, so a state reported after a cancel still
    // arrives.
    void cancel() override { ++cancels; }

    void report(State state);

    std::string name;
    std::string type;
    uint16_t port;
    BonjourTXT txt;
    std::vector<std::pair<std::string, BonjourTXT>> updates;
    int cancels = 0;

private:
    TaskQueue& queue_;
    std::function<void(const State&)> handler_;
};

class FakeBonjourBrowser final : public BonjourBrowser {
public:
    FakeBonjourBrowser(TaskQueue& queue, std::string type, bool peerToPeer)
        : type(std::move(type)), peerToPeer(peerToPeer), queue_(queue) {}

    // A later call replaces the handler, also for results already posted but not yet run.
    void setResultsHandler(std::function<void(const std::vector<Result>&)> handler) override {
        resultsHandler_ = std::move(handler);
    }
    void setStateHandler(std::function<void(const State&)> handler) override {
        stateHandler_ = std::move(handler);
    }
    void cancel() override { ++cancels; }

    void report(State state);
    void publish(std::vector<Result> results);

    std::string type;
    bool peerToPeer;
    int cancels = 0;

private:
    TaskQueue& queue_;
    std::function<void(const std::vector<Result>&)> resultsHandler_;
    std::function<void(const State&)> stateHandler_;
};

class FakeBonjour final : public Bonjour {
public:
    explicit FakeBonjour(TaskQueue& queue) : queue_(queue) {}

    // Answers with `availability` as it stands at the call.
    void checkAvailable(std::function<void(const Availability&)> completion) override;
    std::shared_ptr<BonjourRegistration> advertise(const std::string& name, const std::string& type,
                                                   uint16_t port, const BonjourTXT& txt) override;
    std::shared_ptr<BonjourBrowser> browse(const std::string& type, bool peerToPeer) override;
    void resolve(const NetworkEndpoint::Service& service,
                 std::function<void(const Resolved&)> completion) override;

    // Answers the oldest open resolution.
    void completeResolve(const Resolved& resolved);

    Availability availability;
    // Counts the calls of checkAvailable, whether or not their answers have run.
    int checks = 0;
    std::vector<std::shared_ptr<FakeBonjourRegistration>> registrations;
    std::vector<std::shared_ptr<FakeBonjourBrowser>> browsers;
    // Grows with each resolve and never shrinks, unlike openResolutions_, so the two stop matching
    // by index after the first answer.
    std::vector<NetworkEndpoint::Service> resolutions;

private:
    TaskQueue& queue_;
    // Completions still waiting, oldest first; completeResolve takes from the front.
    std::vector<std::function<void(const Resolved&)>> openResolutions_;
};

} // namespace kr::test
