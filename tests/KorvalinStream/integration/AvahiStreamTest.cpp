// Bonjour on a real Avahi daemon. scripts/test starts a private D-Bus bus and
// an avahi-daemon that serves only the loopback interface; without a daemon
// these tests skip.

#include "KorvalinStream/LocalNetworkDestination.h"
#include "KorvalinStream/VXStreamBrowser.h"
#include "KorvalinStream/VXStreamSender.h"
#include "Platform/Network/AsioTCPNetwork.h"
#include "Platform/Network/AvahiBonjour.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "Platform/Queues/SerialQueue.h"
#include "support/AvahiDaemon.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/InProcessSender.h"
#include "support/PrintedBy.h"
#include "support/StreamPeer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/types.h>
#include <thread>

namespace kr {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::StreamPeer;
using Clock = std::chrono::steady_clock;
using Reach = LocalNetworkDestination::Reach;

// Checks both directions of Bonjour discovery: what a sender in this process advertises is read
// back through the avahi-browse tool, and what AvahiBonjour and VXStreamBrowser report is compared
// with services published by child processes. avahiBrowse turns one run of the tool into Browsed
// entries, and browseFor repeats such runs until one entry matches. Tests built on a
// ManualMainQueue have to run that queue themselves, so they poll: run the queue, sleep briefly,
// look again. Waits are bounded by kHangLimit, which ends a hang and is not an expected duration.
// The last test stops and restarts the daemon the others depend on, so it has to leave it running
// again.
constexpr const char* serviceType = "_kr-stream._tcp";

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, which
// has to be the test body itself. It goes first in a test, before anything needs the daemon.
#define REQUIRE_AVAHI()                                                                            \
    if (!test::programOnPath("avahi-browse") || !test::avahiDaemonAnswers())                       \
    GTEST_SKIP() << "no Avahi daemon answers (scripts/test starts one)"

// One resolved line of `avahi-browse -rpt`.
struct Browsed {
    std::string interface;
    // Holds "IPv4" or "IPv6"; one service can be listed once for each, which is why named()
    // filters on it.
    std::string protocol;
    std::string name;
    std::string address;
    uint16_t port = 0;
    // Keys map to the text after the first '='; a bare key maps to an empty string.
    std::map<std::string, std::string> txt;
};

// avahi-browse writes bytes outside letters and digits as \DDD in decimal.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Three digits after the backslash are one byte, read as decimal despite a leading zero:
        // "\032" gives 32, a space, and "\194\183" gives the bytes C2 B7, the UTF-8 form of the
        // middle dot in the station names. Adding 3 here plus the loop's own step passes all four
        // characters.
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(text[i + 1])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            // A backslash before something other than a digit stands for that next character, so
            // an escaped dot or backslash loses only its escape.
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// Empty fields are kept so that positions stay fixed: "a;;b" gives "a", "" and "b", and an empty
// line gives one empty field.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == separator)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

std::vector<Browsed> avahiBrowse() {
    ChildProcess browse({"avahi-browse", "-rpt", serviceType});
    // The predicate is never true, so no particular text ends the read early and the whole listing
    // is collected.
    const auto text = browse.readUntil([](const std::string&) { return false; }, test::kHangLimit);
    std::vector<Browsed> found;
    std::string line;
    for (std::istringstream lines(text); std::getline(lines, line);) {
        const auto fields = split(line, ';');
        // With -p the fields are separated by semicolons, and only lines starting with "=" are
        // resolved ones carrying address, port and TXT. The size check guards the reads up to
        // fields[9] below.
        if (fields.size() < 10 || fields[0] != "=") continue;
        Browsed entry{fields[1],
                      fields[2],
                      unescape(fields[3]),
                      fields[7],
                      static_cast<uint16_t>(std::stoi(fields[8])),
                      {}};
        // "key=value" "key=value" ...
        for (const auto& quoted : split(fields[9], ' ')) {
            // A service without TXT data yields one empty piece here, too short to hold the two
            // quotes removed below.
            if (quoted.size() < 2) continue;
            const auto entryText = quoted.substr(1, quoted.size() - 2);
            const auto equals = entryText.find('=');
            // "ch=2" in quotes becomes key "ch" and value "2". Without '=' the position is npos,
            // so substr takes the whole text as the key. A further '=' stays in the value, since
            // only the first one is searched for.
            entry.txt[entryText.substr(0, equals)] =
                equals == std::string::npos ? "" : entryText.substr(equals + 1);
        }
        found.push_back(entry);
    }
    return found;
}

// Browses until `match` finds an entry; the limit only stops a hang.
std::optional<Browsed> browseFor(const std::function<bool(const Browsed&)>& match) {
    // The deadline is checked between runs of the tool, so a run already started is finished and
    // its entries are still tried.
    for (auto deadline = Clock::now() + test::kHangLimit; Clock::now() < deadline;) {
        for (const auto& entry : avahiBrowse())
            if (match(entry)) return entry;
        std::this_thread::sleep_for(200ms); // paces the browsing only
    }
    return std::nullopt;
}

bool named(const Browsed& entry, const std::string& name) {
    return entry.name == name && entry.protocol == "IPv4";
}

// A sender with a nearby destination on AvahiBonjour, in this process.
struct NearbySender : test::InProcessSender {
    explicit NearbySender(std::string station)
        : InProcessSender(Reach::nearby, std::move(station)) {}
};

TEST(AvahiStream, ANearbySenderIsListedWithItsTXTAndItsListenersPort) {
    REQUIRE_AVAHI();
    NearbySender rig("Lantern");
    rig.sender->start();
    const auto advertised = rig.waitFor([](const auto& s) { return s.advertisedName.has_value(); });
    EXPECT_EQ(advertised.advertisedName, "Korvalin \u00b7 Lantern");

    const auto entry =
        browseFor([](const Browsed& e) { return named(e, "Korvalin \u00b7 Lantern"); });
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->interface, "lo");
    EXPECT_EQ(entry->address, "127.0.0.1");
    const std::map<std::string, std::string> txt{
        {"kr", "1"},        {"v", "1"},         {"app", "korvalin-mac"}, {"an", "Korvalin"},
        {"kind", "output"}, {"dev", "Lantern"}, {"codec", "pcm16"},      {"ch", "2"},
        {"rate", "48000"},  {"os", "linux"},    {"sid", "5e1d0c3a"}};
    // The whole map is compared, so an extra key fails the test just as a missing or changed one
    // does.
    EXPECT_EQ(entry->txt, txt);
    // The advertised port is the network listener's: it greets.
    StreamPeer peer(entry->port);
    const auto hello = peer.readFrame();
    ASSERT_TRUE(hello);
    // 0x01 is the type byte of the hello frame, the fourth byte after the length prefix.
    EXPECT_EQ(test::frameType(*hello), 0x01);

    // A new station name is advertised again, and stopping withdraws it.
    rig.sender->setDeviceName("Harbour");
    // The name is tested first because at() throws when an entry has no "dev" key; entries of
    // other services are dropped before it is reached.
    EXPECT_TRUE(browseFor([](const Browsed& e) {
        return named(e, "Korvalin \u00b7 Harbour") && e.txt.at("dev") == "Harbour";
    }));
    rig.sender->stop();
    bool gone = false;
    for (auto deadline = Clock::now() + test::kHangLimit; !gone && Clock::now() < deadline;) {
        const auto all = avahiBrowse();
        // Uses the name's beginning and no protocol filter, unlike named(), so the IPv6 entry and
        // a renamed variant have to be gone as well.
        gone = std::ranges::none_of(
            all, [](const Browsed& e) { return e.name.starts_with("Korvalin \u00b7 Harbour"); });
    }
    EXPECT_TRUE(gone);
}

TEST(AvahiStream, ATakenNameIsAdvertisedUnderAvahisAlternative) {
    REQUIRE_AVAHI();
    ChildProcess publisher(
        {"avahi-publish", "-s", "Korvalin \u00b7 Twin", serviceType, "9", "kr=1"});
    // The other publisher must be visible before the sender starts. Otherwise the sender could
    // claim the name first and there would be no collision to resolve.
    ASSERT_TRUE(browseFor([](const Browsed& e) { return named(e, "Korvalin \u00b7 Twin"); }));
    NearbySender rig("Twin");
    rig.sender->start();
    const auto status = rig.waitFor([](const auto& s) { return s.advertisedName.has_value(); });
    ASSERT_TRUE(status.advertisedName);
    EXPECT_NE(*status.advertisedName, "Korvalin \u00b7 Twin");
    // The suffix is chosen by Avahi, so only the beginning is fixed here, together with the check
    // above that the name did change.
    EXPECT_TRUE(status.advertisedName->starts_with("Korvalin \u00b7 Twin"));
}

TEST(AvahiStream, BrowseSeesAStationWithItsTXTAndLosesItWhenItEnds) {
    REQUIRE_AVAHI();
    auto queue = std::make_shared<ManualMainQueue>();
    AvahiBonjour bonjour(*queue);
    std::vector<BonjourBrowser::Result> results;
    auto browser = bonjour.browse(serviceType, false);
    browser->setResultsHandler([&](const auto& r) { results = r; });
    // Searches afresh on each call because the results handler replaces the whole vector, which
    // invalidates iterators from an earlier search.
    auto station = [&] {
        return std::ranges::find_if(
            results, [](const auto& r) { return r.name == "Korvalin \u00b7 Drifter"; });
    };
    auto pumpUntil = [&](auto done) {
        for (auto deadline = Clock::now() + test::kHangLimit; !done() && Clock::now() < deadline;
             std::this_thread::sleep_for(10ms))
            queue->runDue();
        // Evaluates the condition once more, so running into the deadline reports false unless the
        // last round fulfilled it.
        return done();
    };
    {
        auto sender = std::make_unique<test::KrStreamProcess>(std::vector<std::string>{
            "send", "--app", "korvalin-mac", "--port", "0", "--station", "Drifter"});
        ASSERT_TRUE(sender->ready()) << sender->output();
        // Has to be an ASSERT: the lines below dereference station(), which would be the end
        // iterator if nothing was found.
        ASSERT_TRUE(pumpUntil([&] { return station() != results.end(); }));
        EXPECT_EQ(station()->txt.at("dev"), "Drifter");
        EXPECT_EQ(station()->txt.at("app"), "korvalin-mac");
        EXPECT_EQ(station()->service.type, serviceType);

        bool resolvedPort = false;
        bonjour.resolve(station()->service, [&](const Bonjour::Resolved& r) {
            resolvedPort = r.has_value() && r->port != 0;
        });
        // The answer arrives through a callback, so the queue must keep running; the flag turns
        // true only for a successful result with a nonzero port.
        EXPECT_TRUE(pumpUntil([&] { return resolvedPort; }));
    }
    // The block above has ended by now, destroying the sender process while the browser lives on
    // to notice the loss.
    EXPECT_TRUE(pumpUntil([&] { return station() == results.end(); }));
}

TEST(AvahiStream, RefusedNamesFailAndBareTXTEntriesReadAsEmptyValues) {
    REQUIRE_AVAHI();
    ManualMainQueue queue;
    AvahiBonjour bonjour(queue);
    std::optional<BonjourRegistration::State> state;
    // A DNS-SD instance name is limited to 63 bytes, so 70 characters are certain to be refused.
    auto registration = bonjour.advertise(std::string(70, 'x'), serviceType, 5000, {{"kr", "1"}});
    registration->setStateHandler([&](const auto& s) { state = s; });
    std::vector<BonjourBrowser::Result> results;
    auto browser = bonjour.browse(serviceType, false);
    browser->setResultsHandler([&](const auto& r) { results = r; });
    ChildProcess publisher({"avahi-publish", "-s", "Bare", serviceType, "9", "kr=1", "flag"});
    auto bare = [&] {
        return std::ranges::find_if(results, [](const auto& r) { return r.name == "Bare"; });
    };
    // Waits for both outcomes in one loop, the refused registration and the sighting of "Bare", as
    // both handlers are served by the same queue.
    for (auto deadline = Clock::now() + test::kHangLimit;
         (!state || bare() == results.end()) && Clock::now() < deadline;
         std::this_thread::sleep_for(10ms))
        queue.runDue();
    EXPECT_EQ(state, BonjourRegistration::State::failed("Invalid service name"));
    ASSERT_NE(bare(), results.end());
    EXPECT_EQ(bare()->txt, (BonjourTXT{{"flag", ""}, {"kr", "1"}}));
}

TEST(AvahiStream, TheBrowserListsAStationOfThisMachineOnceAndDropsItWhenItEnds) {
    REQUIRE_AVAHI();
    ManualMainQueue main;
    // Installed before the browsers exist and removed after the inner block has destroyed them, so
    // they do not outlive the queue.
    MainQueue::install(&main);
    {
        SerialQueue browseQueue("kr.stream.browse");
        auto bonjour = std::make_shared<AvahiBonjour>(browseQueue);
        // Picked in advance because the same number goes to the probing browser and to the
        // station's command line.
        const auto port = test::freeLoopbackPort();
        const VXStream::Sub me{.app = "kerfin", .an = "Kerfin", .dev = "Desk"};
        // One browser probes the station's port too; the other only browses.
        VXStreamBrowser both({}, false, bonjour, {{"korvalin-mac", port}}, me);
        VXStreamBrowser bonjourOnly({}, false, bonjour, {}, me);
        auto pumpUntil = [&](auto done) {
            for (auto deadline = Clock::now() + test::kHangLimit;
                 !done() && Clock::now() < deadline; std::this_thread::sleep_for(10ms))
                main.advance(10ms);
            return done();
        };
        auto skylight = [](const VXStreamBrowser& browser) {
            // Counts instead of searching, so a station listed twice, once from the probe and once
            // from Bonjour, gives 2 and does not pass as found.
            return std::ranges::count_if(browser.streams().get(), [](const auto& found) {
                return found.info.device == "Skylight";
            });
        };
        auto station = std::make_unique<test::KrStreamProcess>(
            std::vector<std::string>{"send", "--app", "korvalin-mac", "--port",
                                     std::to_string(port), "--station", "Skylight"});
        ASSERT_TRUE(station->ready()) << station->output();
        both.start();
        bonjourOnly.start();
        ASSERT_TRUE(pumpUntil([&] { return skylight(bonjourOnly) == 1; }));
        ASSERT_TRUE(pumpUntil([&] { return skylight(both) == 1; }));
        const auto sid = bonjourOnly.streams().get()[0].info.sid;
        EXPECT_FALSE(bonjourOnly.streams().get()[0].info.isThisDevice);
        const auto& row = both.streams().get()[0];
        EXPECT_EQ(row.info.sid, sid);
        EXPECT_TRUE(row.info.isThisDevice);
        EXPECT_EQ(row.endpoint, NetworkEndpoint::hostPort("127.0.0.1", port));

        station.reset();
        // Both lists must be empty of the station in the same round, whether it was found by
        // probing or by Bonjour.
        EXPECT_TRUE(pumpUntil([&] { return skylight(both) == 0 && skylight(bonjourOnly) == 0; }));
    }
    MainQueue::install(nullptr);
}

// Only with the daemon scripts/test started: stops it by pid and starts it again.
TEST(AvahiStream, ALostDaemonLeavesTheLoopbackServingUntilItAnswersAgain) {
    REQUIRE_AVAHI();
    const char* config = std::getenv("KR_TEST_AVAHI_CONF");
    if (!config) GTEST_SKIP() << "the Avahi daemon is not the test's own; not stopping it";
    std::ifstream pidFile("/run/avahi-daemon/pid");
    pid_t pid = 0;
    // Stopping here matters: a failed read leaves pid at 0, and kill with 0 would signal the
    // test's own process group.
    ASSERT_TRUE(pidFile >> pid);

    NearbySender rig("Beacon");
    rig.sender->start();
    // Being advertised first makes the later failure a loss of the daemon and not a failed first
    // attempt.
    rig.waitFor([](const auto& s) { return s.advertisedName.has_value(); });

    std::string printed = test::printedBy([&] {
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        const auto failed = rig.waitFor([](const auto& s) { return s.nearbyFailure.has_value(); });
        EXPECT_EQ(failed.nearbyFailure, "Avahi daemon not running");
        // The nearby failure is reported separately from health, which stays ready because the
        // loopback listener still serves; the peer below confirms it by reading a frame.
        EXPECT_EQ(failed.health, VXStreamDestinationStatus::Health::ready());
    });
    EXPECT_NE(printed.find(AvahiBonjour::noDaemonLine), std::string::npos);
    StreamPeer peer(*rig.status().loopbackPort);
    EXPECT_TRUE(peer.readFrame());

    // The daemon leaves the bus before it exits; it refuses to start while
    // its pid file still names the old one.
    const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
    while (std::filesystem::exists("/run/avahi-daemon/pid") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // The back-off after the first failure is at most a few seconds; the try
    // that finds the daemon says so.
    printed = test::printedBy([&] {
        ChildProcess restart({"avahi-daemon", "--no-drop-root", "--no-chroot", "-D", "-f", config});
        // With -D the started process puts the daemon in the background and exits, so exit code 0
        // means the start succeeded.
        ASSERT_EQ(restart.waitForExit(test::kHangLimit), 0);
        const auto back = rig.waitFor([](const auto& s) { return s.advertisedName.has_value(); });
        EXPECT_EQ(back.advertisedName, "Korvalin \u00b7 Beacon");
        EXPECT_EQ(back.nearbyFailure, std::nullopt);
    });
    // Compares the complete output, unlike the search above, so a repeated message or any other
    // line printed during the recovery fails the test.
    EXPECT_EQ(printed, std::string(AvahiBonjour::daemonBackLine) + "\n");
}

} // namespace
} // namespace kr
