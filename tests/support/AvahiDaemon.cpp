#include "support/AvahiDaemon.h"

#include "Platform/Network/AvahiBonjour.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/Eventually.h"

#include <chrono>
#include <optional>
#include <thread>

namespace kr::test {

bool avahiDaemonAnswers() {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    ManualMainQueue queue;
    AvahiBonjour bonjour(queue);
    std::optional<BonjourBrowser::State> state;
    auto browser = bonjour.browse("_kr-stream._tcp", false);
    browser->setStateHandler([&](const BonjourBrowser::State& s) { state = s; });
    for (auto deadline = Clock::now() + kHangLimit; !state && Clock::now() < deadline;
         std::this_thread::sleep_for(5ms))
        queue.runDue();
    return state == BonjourBrowser::State::browsing();
}

} // namespace kr::test
