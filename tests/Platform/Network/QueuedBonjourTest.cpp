/*
 * Checks that QueuedBonjour returns from its calls at once and passes them on, in order, from
 * another thread. The Bonjour beneath it is a HungBonjour, which blocks each call on a gate and
 * then hands it to a FakeBonjour. A test makes its calls with the gate shut, opens it with
 * through(), scripts events on the fake and runs the ManualMainQueue to receive them. The gate
 * opens once and stays open.
 */
#include "Platform/Network/QueuedBonjour.h"

#include "Platform/Queues/ManualMainQueue.h"
#include "support/Eventually.h"
#include "support/FakeBonjour.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace kr {
namespace {

using test::FakeBonjour;
using Registration = BonjourRegistration::State;

// A Bonjour whose every call first waits for the gate, as calls into a daemon
// that does not answer wait for their D-Bus timeout; `calls` counts the calls
// that got through, and the thread they ran on is noted.
class HungBonjour final : public Bonjour {
public:
    HungBonjour(TaskQueue& queue, std::shared_future<void> gate) : fake(queue), gate_(gate) {}

    void checkAvailable(std::function<void(const Availability&)> completion) override {
        wait();
        fake.checkAvailable(std::move(completion));
        // Counted only after the fake has handled the call, so a test that sees the count can rely
        // on what the fake has recorded.
        ++calls;
    }
    std::shared_ptr<BonjourRegistration> advertise(const std::string& name, const std::string& type,
                                                   uint16_t port, const BonjourTXT& txt) override {
        wait();
        auto made = fake.advertise(name, type, port, txt);
        ++calls;
        return made;
    }
    std::shared_ptr<BonjourBrowser> browse(const std::string& type, bool peerToPeer) override {
        wait();
        auto made = fake.browse(type, peerToPeer);
        ++calls;
        return made;
    }
    void resolve(const NetworkEndpoint::Service& service,
                 std::function<void(const Resolved&)> completion) override {
        wait();
        fake.resolve(service, std::move(completion));
        ++calls;
    }

    FakeBonjour fake;
    std::atomic<int> calls{0};
    // Not atomic: it is written before calls is raised, so it may be read only after the count
    // shows that the calls are done and no further one is under way.
    std::thread::id thread;

private:
    void wait() {
        thread = std::this_thread::get_id();
        // A shared future can be waited on again and again, so once the gate is open later calls
        // pass straight through.
        gate_.wait();
    }
    std::shared_future<void> gate_;
};

// Owns the gate and the QueuedBonjour under test, and keeps a plain pointer to the HungBonjour
// inside it, which QueuedBonjour owns.
class QueuedBonjourTest : public testing::Test {
protected:
    QueuedBonjourTest()
        : bonjour([this] {
              // A promise gives out its future only once, so this factory may run only once for
              // each fixture.
              auto made = std::make_unique<HungBonjour>(queue, gate.get_future().share());
              hung = made.get();
              return made;
          }) {}
    // Opens the gate if the test never did, for instance after an early failure. Otherwise calls
    // would still be blocked on it while bonjour is destroyed.
    ~QueuedBonjourTest() override {
        if (!opened) gate.set_value();
    }

    // Lets the calls through and waits until `count` of them have run.
    bool through(int count) {
        // Setting a promise twice throws, so opened guards it here and in the destructor. The
        // count is a total since the start, not the number of new calls.
        if (!opened) gate.set_value();
        opened = true;
        // The pointer is tested first because it stays null until the factory has run.
        return test::eventually([&] { return hung.load() && hung.load()->calls.load() >= count; });
    }

    ManualMainQueue queue;
    std::promise<void> gate;
    bool opened = false;
    std::atomic<HungBonjour*> hung{nullptr};
    // Must stay the last member. Its factory uses the gate, the queue and the pointer, so they
    // have to be built before it and outlive it.
    QueuedBonjour bonjour;
};

TEST_F(QueuedBonjourTest, CallsReturnWhileTheDaemonHangsAndReachItInOrderOnAnotherThread) {
    std::vector<std::string> events;
    bonjour.checkAvailable([&](const Bonjour::Availability& availability) {
        events.push_back(availability ? "available" : "unavailable");
    });
    auto registration = bonjour.advertise("KORVALIN · Studio", "_kr-stream._tcp", 50123, {});
    registration->setStateHandler([&](const Registration& state) {
        events.push_back(state.kind == Registration::Case::registered ? "registered " + state.name
                                                                      : "other");
    });
    registration->update("KORVALIN · Studio B", {{"dev", "Studio B"}});
    auto browser = bonjour.browse("_kr-stream._tcp", false);
    browser->setResultsHandler([&](const std::vector<BonjourBrowser::Result>& results) {
        events.push_back("results " + std::to_string(results.size()));
    });
    bonjour.resolve({"KORVALIN · Studio", "_kr-stream._tcp", "local.", ""},
                    [&](const Bonjour::Resolved& resolved) {
                        events.push_back("resolved " + resolved.value().host);
                    });
    EXPECT_TRUE(events.empty()); // all of it returned with the daemon silent

    // Four calls are counted: checkAvailable, advertise, browse and resolve. The update goes to
    // the registration instead and is not counted, but it was made before the browse and so has
    // been passed on by now.
    ASSERT_TRUE(through(4));
    EXPECT_NE(hung.load()->thread, std::this_thread::get_id());
    FakeBonjour& fake = hung.load()->fake;
    // The update went after the advertise it belongs to.
    ASSERT_EQ(fake.registrations.at(0)->updates.size(), 1u);
    fake.registrations.at(0)->report(Registration::registered("KORVALIN · Studio"));
    fake.browsers.at(0)->publish({{"KORVALIN · Studio", {}, {}}});
    fake.completeResolve(NetworkEndpoint::HostPort{"127.0.0.1", 50123});
    queue.runDue();
    EXPECT_EQ(events, (std::vector<std::string>{"available", "registered KORVALIN · Studio",
                                                "results 1", "resolved 127.0.0.1"}));
}

TEST_F(QueuedBonjourTest, ACancelledRegistrationHearsNothingMoreAndCancelsTheDaemonsToo) {
    int reports = 0;
    auto registration = bonjour.advertise("KORVALIN · Studio", "_kr-stream._tcp", 50123, {});
    registration->setStateHandler([&](const Registration&) { ++reports; });
    ASSERT_TRUE(through(1));
    auto& inner = *hung.load()->fake.registrations.at(0);
    // The report is already waiting on the queue when the registration is cancelled. The handler
    // must stay silent even for an event that was on its way.
    inner.report(Registration::registered("KORVALIN · Studio"));
    registration->cancel();
    queue.runDue();
    EXPECT_EQ(reports, 0);
    bonjour.resolve({}, [](const Bonjour::Resolved&) {}); // queued behind the cancel
    // A cancel is not counted, so the resolve serves as a marker: once the second counted call is
    // through, the cancel queued before it has run and can be checked.
    ASSERT_TRUE(through(2));
    EXPECT_EQ(inner.cancels, 1);
}

} // namespace
} // namespace kr
