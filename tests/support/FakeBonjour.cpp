/*
 * Plays the part of a Bonjour service for a test: calls from the code under test are recorded at
 * once, while scripted answers are posted to the task queue and arrive when it runs them. The test
 * inspects the recorded objects, then calls report, publish or completeResolve. A handler is
 * looked up when its posted task runs, so one set after the report still gets it, and the
 * reporting object must still exist by then.
 */
#include "support/FakeBonjour.h"

namespace kr::test {

void FakeBonjourRegistration::report(State state) {
    queue_.post([this, state] {
        if (handler_) handler_(state);
    });
}

void FakeBonjourBrowser::report(State state) {
    queue_.post([this, state] {
        if (stateHandler_) stateHandler_(state);
    });
}

void FakeBonjourBrowser::publish(std::vector<Result> results) {
    queue_.post([this, results = std::move(results)] {
        if (resultsHandler_) resultsHandler_(results);
    });
}

void FakeBonjour::checkAvailable(std::function<void(const Availability&)> completion) {
    ++checks;
    queue_.post(
        [completion = std::move(completion), answer = availability] { completion(answer); });
}

std::shared_ptr<BonjourRegistration> FakeBonjour::advertise(const std::string& name,
                                                            const std::string& type, uint16_t port,
                                                            const BonjourTXT& txt) {
    return registrations.emplace_back(
        std::make_shared<FakeBonjourRegistration>(queue_, name, type, port, txt));
}

std::shared_ptr<BonjourBrowser> FakeBonjour::browse(const std::string& type, bool peerToPeer) {
    return browsers.emplace_back(std::make_shared<FakeBonjourBrowser>(queue_, type, peerToPeer));
}

void FakeBonjour::resolve(const NetworkEndpoint::Service& service,
                          std::function<void(const Resolved&)> completion) {
    resolutions.push_back(service);
    openResolutions_.push_back(std::move(completion));
}

void FakeBonjour::completeResolve(const Resolved& resolved) {
    // With nothing open the result is dropped, not kept for a later resolve.
    if (openResolutions_.empty()) return;
    auto completion = std::move(openResolutions_.front());
    // Leaves the list before the post, so two calls in a row answer two different requests.
    openResolutions_.erase(openResolutions_.begin());
    queue_.post([completion = std::move(completion), resolved] { completion(resolved); });
}

} // namespace kr::test
