// The program broadcasting, switched on, in a network namespace of the test's
// own, where every listener is the program's: the station takes a port on
// the network only where it can be found there, that is when an Avahi daemon
// answers; otherwise the broadcast stays on the loopback, as the log says.
#include "App/AppRig.h"
#include "KorvalinStream/VXStreamIdentity.h"
#include "Platform/Files/Paths.h"
#include "Platform/Network/AvahiBonjour.h"
#include "support/AvahiDaemon.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrivateNetwork.h"
#include "support/TestPaths.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kr {
namespace {

using testing::HasSubstr;

constexpr const char* kStation = "Reach Test";
constexpr const char* kLoopback = "127.0.0.1:47490";

// A system bus of the test's own on which no Avahi daemon runs, as on a
// desktop without Avahi.
class BusWithoutAvahi {
public:
    const std::string& address() const { return address_; }

private:
    static std::filesystem::path configured(const std::filesystem::path& folder) {
        std::ifstream in(std::filesystem::path(test::testDataDir()) / "test-bus.conf.in");
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string slot = "@SOCKET@";
        text.replace(text.find(slot), slot.size(), (folder / "bus.sock").string());
        const auto config = folder / "bus.conf";
        std::ofstream(config) << text;
        return config;
    }

    test::TempDir folder_;
    test::ChildProcess bus_{{"dbus-daemon", "--nofork", "--print-address",
                             "--config-file=" + configured(folder_.path()).string()}};
    std::string address_ = [this] {
        auto line = bus_.readUntil([](const std::string& out) { return out.ends_with("\n"); },
                                   test::kHangLimit);
        if (!line.empty()) line.pop_back();
        return line;
    }();
};

// The program with the broadcast switched on under the station name above.
// The stream identity is made first: a new one would turn the switch off.
class BroadcastingProgram {
public:
    explicit BroadcastingProgram(test::AppRig& rig) : environment_(rig) {
        UserDefaults defaults(paths::configDirectory() / "defaults.json");
        VXStream::identity("korvalin-mac", defaults, std::nullopt);
        defaults.set("skyrra.output.enabled", true);
        defaults.set("kr.device.name", std::string(kStation));
        program_.emplace(std::vector<std::string>{test::korvalinExecutable()});
    }
    ~BroadcastingProgram() {
        ::kill(program_->pid(), SIGTERM);
        EXPECT_EQ(program_->waitForExit(test::kHangLimit), 0);
    }

    // The output so far, once it holds every one of `lines`.
    std::string printed(const std::vector<std::string>& lines) {
        return program_->readUntil(
            [&](const std::string& out) {
                return std::ranges::all_of(
                    lines, [&](const auto& line) { return out.find(line) != std::string::npos; });
            },
            test::kHangLimit);
    }
    std::set<std::string> listening() const {
        return test::listeningAddresses(program_->pid(), test::Transport::tcp);
    }

private:
    test::ProgramEnvironment environment_;
    std::optional<test::ChildProcess> program_;
};

TEST(LANBroadcastReach, WithoutAvahiTheBroadcastListensOnTheLoopbackAlone) {
    struct Case {
        const char* name;
        std::function<std::string()> busAddress;
    };
    std::optional<BusWithoutAvahi> bus;
    const Case cases[] = {
        {"no system bus", [] { return "unix:path=/nonexistent/korvalin-test-bus"; }},
        {"a system bus without Avahi", [&] { return bus.emplace().address(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::PrivateNetwork network;
        if (!network.entered()) GTEST_SKIP() << "no private network namespace: needs CAP_SYS_ADMIN";
        const test::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", c.busAddress());
        test::AppRig rig;
        BroadcastingProgram program(rig);
        // The broadcast is prepared, then resumed once the output runs: both
        // try the network.
        EXPECT_THAT(program.printed({AvahiBonjour::noDaemonLine, "AUHAL started"}),
                    HasSubstr(AvahiBonjour::noDaemonLine));
        EXPECT_EQ(program.listening(), std::set<std::string>{kLoopback});
    }
}

// The advertised port, once avahi-browse lists the station, else none.
std::optional<std::string> advertisedPort() {
    std::istringstream lines(test::runToEnd({"avahi-browse", "-rpt", "_kr-stream._tcp"}));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ';');)
            fields.push_back(field);
        // avahi-browse writes the space of the name as \032.
        if (fields.size() > 8 && fields[0] == "=" && fields[3].ends_with("Reach\\032Test"))
            return fields[8];
    }
    return std::nullopt;
}

TEST(LANBroadcastReach, WithAvahiAnsweringTheStationListensOnEveryAddressOnItsAdvertisedPort) {
    if (!test::programOnPath("avahi-browse") || !test::avahiDaemonAnswers())
        GTEST_SKIP() << "no Avahi daemon answers (scripts/test starts one)";
    const test::PrivateNetwork network;
    if (!network.entered()) GTEST_SKIP() << "no private network namespace: needs CAP_SYS_ADMIN";
    test::AppRig rig;
    BroadcastingProgram program(rig);
    std::optional<std::string> port;
    ASSERT_TRUE(test::eventually([&] { return (port = advertisedPort()).has_value(); }));
    const auto listening = program.listening();
    EXPECT_TRUE(listening.contains(kLoopback));
    EXPECT_TRUE(std::ranges::any_of(
        std::vector<std::string>{"*:", "[::]:", "0.0.0.0:"},
        [&](const std::string& any) { return listening.contains(any + *port); }))
        << testing::PrintToString(listening) << " has no listener on every address at " << *port;
    EXPECT_EQ(listening.size(), 2u);
}

} // namespace
} // namespace kr
