/*
 * Checks how AvahiBonjour turns Avahi's error codes into states, and what its users hear when
 * there is no daemon. The mapping is tested directly as a table. The other tests point the system
 * bus at a path that does not exist, start the operations, and run a ManualMainQueue by hand until
 * the failures have reached the handlers. Nothing reaches a handler unless the test thread runs
 * that queue.
 */
#include "Platform/Network/AvahiBonjour.h"

#include "Platform/Queues/ManualMainQueue.h"
#include "support/Eventually.h"
#include "support/PrintedBy.h"
#include "support/ScopedEnv.h"

#include <avahi-common/error.h>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kr {
namespace {

using namespace std::chrono_literals;
using RegistrationState = BonjourRegistration::State;
using BrowserState = BonjourBrowser::State;

TEST(AvahiBonjour, ErrorsMapToRefusedOrFailedWithAvahisText) {
    struct Case {
        int error;
        RegistrationState registration;
        BrowserState browser;
    };
    // The two permission errors become refused, which carries no text; the others become failed
    // with a message. A missing daemon and a lost connection are told in the same words.
    const std::vector<Case> cases{
        {AVAHI_ERR_ACCESS_DENIED, RegistrationState::refused(), BrowserState::refused()},
        {AVAHI_ERR_NOT_PERMITTED, RegistrationState::refused(), BrowserState::refused()},
        {AVAHI_ERR_NO_DAEMON, RegistrationState::failed("Avahi daemon not running"),
         BrowserState::failed("Avahi daemon not running")},
        {AVAHI_ERR_DISCONNECTED, RegistrationState::failed("Avahi daemon not running"),
         BrowserState::failed("Avahi daemon not running")},
        {AVAHI_ERR_INVALID_SERVICE_NAME, RegistrationState::failed("Invalid service name"),
         BrowserState::failed("Invalid service name")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(AvahiBonjour::registrationState(c.error), c.registration);
        EXPECT_EQ(AvahiBonjour::browserState(c.error), c.browser);
    }
}

// Runs the queue until `done` holds; the limit only stops a hang.
template <class Done> void pump(ManualMainQueue& queue, Done done) {
    // The condition is tested before the clock, so work already done costs no wait. Running out of
    // time is not reported here, so callers must check their results afterwards.
    for (auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
         !done() && std::chrono::steady_clock::now() < deadline;) {
        queue.runDue();
        // Gives other threads time to put work on the queue before it is run again.
        std::this_thread::sleep_for(5ms);
    }
}

TEST(AvahiBonjour, WithoutADaemonEverythingFailsAndOneLineSaysSo) {
    // The variable must be set before the AvahiBonjour is made. It makes the connection fail on
    // any machine, even one where a real daemon is running.
    test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvalin-test-bus");
    ManualMainQueue queue;
    // Empty means that no answer has come yet. Each of the four calls fills its own variable, and
    // the pump below stops once all four are set.
    std::optional<RegistrationState> registered;
    std::optional<BrowserState> browsing;
    std::optional<Bonjour::Resolved> resolved;
    std::optional<Bonjour::Availability> available;
    // All use of Avahi, including the destruction of the objects, happens inside the capture, so
    // whatever they print is part of the comparison at the end.
    std::string printed = test::printedBy([&] {
        AvahiBonjour bonjour(queue);
        bonjour.checkAvailable([&](const Bonjour::Availability& a) { available = a; });
        auto registration =
            bonjour.advertise("Korvalin \u00b7 Studio", "_kr-stream._tcp", 5000, {{"kr", "1"}});
        registration->setStateHandler([&](const RegistrationState& s) { registered = s; });
        auto browser = bonjour.browse("_kr-stream._tcp", false);
        browser->setStateHandler([&](const BrowserState& s) { browsing = s; });
        bonjour.resolve({"Korvalin \u00b7 Studio", "_kr-stream._tcp", "local", ""},
                        [&](const Bonjour::Resolved& r) { resolved = r; });
        pump(queue, [&] { return registered && browsing && resolved && available; });
        // A second instance meets the same missing daemon; the exact comparison of the output
        // shows that it adds no second line.
        AvahiBonjour second(queue);
    });
    EXPECT_EQ(available, std::unexpected(RegistrationState::failed("Avahi daemon not running")));
    EXPECT_EQ(registered, RegistrationState::failed("Avahi daemon not running"));
    EXPECT_EQ(browsing, BrowserState::failed("Avahi daemon not running"));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->error(), "Avahi daemon not running");
    EXPECT_EQ(printed, std::string(AvahiBonjour::noDaemonLine) + "\n");
}

// QueuedBonjour sets the handlers from its own thread, after the call: a
// state reported at once must not be lost to the owner's queue running first.
TEST(AvahiBonjour, AStateReportedBeforeItsHandlerIsSetWaitsForIt) {
    test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvalin-test-bus");
    ManualMainQueue queue;
    // Lists rather than optionals, so that a state delivered twice would fail the comparison.
    std::vector<RegistrationState> registered;
    std::vector<BrowserState> browsing;
    test::printedBy([&] {
        AvahiBonjour bonjour(queue);
        auto registration =
            bonjour.advertise("Korvalin \u00b7 Studio", "_kr-stream._tcp", 5000, {{"kr", "1"}});
        auto browser = bonjour.browse("_kr-stream._tcp", false);
        // Runs the queue while no handler is set, which gives an early failure the chance to be
        // dropped. Setting the handlers before this step would leave the case untested.
        queue.runDue();
        registration->setStateHandler([&](const RegistrationState& s) { registered.push_back(s); });
        browser->setStateHandler([&](const BrowserState& s) { browsing.push_back(s); });
        // Setting a handler need not call it at once; the waiting state may come through the
        // queue, so it is pumped again.
        pump(queue, [&] { return !registered.empty() && !browsing.empty(); });
    });
    EXPECT_EQ(registered, std::vector<RegistrationState>{
                              RegistrationState::failed("Avahi daemon not running")});
    EXPECT_EQ(browsing,
              std::vector<BrowserState>{BrowserState::failed("Avahi daemon not running")});
}

} // namespace
} // namespace kr
