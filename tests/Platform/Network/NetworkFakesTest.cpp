/*
 * Pins down the behaviour that other tests rely on in FakeTCPNetwork and FakeBonjour. Each test
 * makes objects through the public interface, takes the fake behind each from the network's or
 * bonjour's lists, and scripts events on it. The handlers write a line per event into one list,
 * which must be empty before queue.runDue() and hold the script in order after it. What the code
 * under test asked for, such as sizes, sends and updates, is read back from the fakes' records.
 */
#include "Platform/Queues/ManualMainQueue.h"
#include "support/FakeBonjour.h"
#include "support/FakeTCPNetwork.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kr {
namespace {

using test::FakeBonjour;
using test::FakeTCPNetwork;

// The fakes hold back every scripted event until the manual queue runs, then
// deliver them in the order they were scripted.
TEST(NetworkFakes, ScriptedListenerAndConnectionEventsArriveInOrderOnTheQueue) {
    ManualMainQueue queue;
    FakeTCPNetwork network(queue);
    std::vector<std::string> events;

    auto listener = network.loopbackListener(47490, {});
    listener->setStateHandler([&](const TCPListener::State& state) {
        events.push_back(state.kind == TCPListener::State::Case::ready
                             ? "ready " + std::to_string(state.port)
                             : "listener " + state.error);
    });
    std::shared_ptr<TCPConnection> accepted;
    listener->setNewConnectionHandler([&](std::shared_ptr<TCPConnection> connection) {
        events.push_back("accepted");
        accepted = std::move(connection);
    });
    listener->start();
    // The fake behind the listener just made; the test scripts events on it and keeps using the
    // public interface through the other pointer.
    auto& fakeListener = *network.listeners.at(0);
    EXPECT_EQ(fakeListener.loopbackPort, 47490);
    fakeListener.report(TCPListener::State::ready(47490));
    // Returns the fake side of the connection at once, while the handler gets the same object only
    // when the queue runs. The assertion further down compares the two.
    auto fakeConnection = fakeListener.accept();
    // Scripted after the accept, so it must also arrive after it, although both go through
    // different handlers.
    fakeListener.report(TCPListener::State::failed("Address already in use"));
    EXPECT_TRUE(events.empty());
    queue.runDue();
    EXPECT_EQ(events, (std::vector<std::string>{"ready 47490", "accepted",
                                                "listener Address already in use"}));
    // Stops the test here if no connection came, since the steps below call through the pointer.
    ASSERT_EQ(accepted, fakeConnection);

    events.clear();
    accepted->setStateHandler([&](const TCPConnection::State& state) {
        events.push_back(state == TCPConnection::State::ready() ? "connection ready"
                                                                : "connection " + state.error);
    });
    accepted->start();
    accepted->send({1, 2},
                   [&](const auto& error) { events.push_back("sent " + error.value_or("")); });
    // Asks for at least 1 and at most 4096 bytes; the three delivered below lie within that, and
    // their end flag adds " end" to the line.
    accepted->receive(1, 4096, [&](TCPConnection::Bytes bytes, bool complete, const auto&) {
        events.push_back("received " + std::to_string(bytes.size()) + (complete ? " end" : ""));
    });
    // The script decides the order, not the calls: the send was started before the receive, yet
    // the receive is answered first and is expected first.
    fakeConnection->report(TCPConnection::State::ready());
    fakeConnection->deliver({9, 9, 9}, true);
    fakeConnection->completeSend("Broken pipe");
    fakeConnection->report(TCPConnection::State::failed("Connection reset by peer"));
    // Comes after four events are scripted but before any has run. All four still arrive, and the
    // cancel adds no event of its own; it is only counted.
    accepted->forceCancel();
    queue.runDue();
    EXPECT_EQ(events,
              (std::vector<std::string>{"connection ready", "received 3 end", "sent Broken pipe",
                                        "connection Connection reset by peer"}));
    EXPECT_EQ(fakeConnection->starts, 1);
    EXPECT_EQ(fakeConnection->sent, (std::vector<TCPConnection::Bytes>{{1, 2}}));
    EXPECT_EQ(fakeConnection->receiveSizes, (std::vector<std::pair<size_t, size_t>>{{1, 4096}}));
    EXPECT_EQ(fakeConnection->forceCancels, 1);

    // The result can be dropped because the network keeps the connection in its list. The accepted
    // connection is not in that list, so this outgoing one is at index 0.
    network.connection(NetworkEndpoint::service("Studio", "_kr-stream._tcp"), {});
    EXPECT_EQ(network.connections.at(0)->endpoint,
              NetworkEndpoint::service("Studio", "_kr-stream._tcp"));
}

TEST(NetworkFakes, ScriptedBonjourEventsArriveInOrderOnTheQueue) {
    ManualMainQueue queue;
    FakeBonjour bonjour(queue);
    std::vector<std::string> events;
    using Registration = BonjourRegistration::State;

    auto registration =
        bonjour.advertise("KORVALIN · Studio", "_kr-stream._tcp", 50123, {{"kr", "1"}});
    registration->setStateHandler([&](const Registration& state) {
        switch (state.kind) {
        case Registration::Case::registered:
            events.push_back("registered " + state.name);
            break;
        case Registration::Case::removed:
            events.push_back("removed");
            break;
        case Registration::Case::refused:
            events.push_back("refused");
            break;
        case Registration::Case::failed:
            events.push_back("failed " + state.error);
            break;
        }
    });
    // Changes nothing in the event list: the fake only records the new name and TXT entries as a
    // pair, whose first half is checked below.
    registration->update("KORVALIN · Studio B", {{"kr", "1"}, {"dev", "Studio B"}});
    auto& fake = *bonjour.registrations.at(0);
    EXPECT_EQ(fake.port, 50123);
    EXPECT_EQ(fake.updates.at(0).first, "KORVALIN · Studio B");
    // The registered name differs from the one asked for, as it does after a name conflict, and
    // the handler must see the name in the state.
    fake.report(Registration::registered("KORVALIN · Studio (2)"));
    fake.report(Registration::removed());
    fake.report(Registration::refused());
    fake.report(Registration::failed("daemon gone"));

    auto browser = bonjour.browse("_kr-stream._tcp", true);
    browser->setResultsHandler([&](const std::vector<BonjourBrowser::Result>& results) {
        events.push_back("results " + std::to_string(results.size()));
    });
    browser->setStateHandler([&](const BonjourBrowser::State& state) {
        // Every state but refused is noted as "browsing", which is enough to tell apart the two
        // that are scripted.
        events.push_back(state == BonjourBrowser::State::refused() ? "browse refused" : "browsing");
    });
    bonjour.browsers.at(0)->report(BonjourBrowser::State::browsing());
    bonjour.browsers.at(0)->publish({{"KORVALIN · Studio", {{"kr", "1"}}, {}}});
    bonjour.browsers.at(0)->report(BonjourBrowser::State::refused());

    bonjour.resolve({"KORVALIN · Studio", "_kr-stream._tcp", "local.", ""},
                    [&](const Bonjour::Resolved& resolved) {
                        events.push_back("resolved " + resolved->host + ":" +
                                         std::to_string(resolved->port));
                    });
    // Answers the resolve call made just above. Its completion waits for the queue like the other
    // events.
    bonjour.completeResolve(NetworkEndpoint::HostPort{"studio.local", 50123});

    EXPECT_TRUE(events.empty());
    // A single run delivers all eight events. Registration, browser and resolve share the queue,
    // so the order holds across the three and not just within each.
    queue.runDue();
    EXPECT_EQ(events,
              (std::vector<std::string>{"registered KORVALIN · Studio (2)", "removed", "refused",
                                        "failed daemon gone", "browsing", "results 1",
                                        "browse refused", "resolved studio.local:50123"}));
}

} // namespace
} // namespace kr
