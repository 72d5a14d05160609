/*
 * Probes for Avahi by starting a real service browse and judging the state it reports.
 */
#include "support/AvahiDaemon.h"

#include "Platform/Network/AvahiBonjour.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/Eventually.h"

#include <optional>

namespace kr::test {

bool avahiDaemonAnswers() {
    ManualMainQueue queue;
    AvahiBonjour bonjour(queue);
    std::optional<BonjourBrowser::State> state;
    auto browser = bonjour.browse("_kr-stream._tcp", false);
    browser->setStateHandler([&](const BonjourBrowser::State& s) { state = s; });
    eventuallyOnMain(queue, [&] { return state.has_value(); });
    // An optional that is still empty compares unequal, so no report at all also gives false.
    return state == BonjourBrowser::State::browsing();
}

} // namespace kr::test
