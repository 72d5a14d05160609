// kr-stream: a stream peer for tests, never installed.
//
//   kr-stream send --app ID [--port N] [--tone HZ] [--rate HZ] [--block N]
//                  [--seconds S] [--station NAME] [--no-bonjour] [--identity DIR]
//
// With --identity the stream id is kept in DIR, so a restarted peer keeps it.
// Runs a real sender with the local network destination, fed a sine tone by a
// thread paced by the clock. Prints "kr-stream: loopback port N" once the
// loopback listener is ready and every new status line. SIGINT, SIGTERM or the
// end of --seconds stops it, which sends the listeners a bye.

#include "KorvalinStream/LocalNetworkDestination.h"
#include "KorvalinStream/VXHostClock.h"
#include "KorvalinStream/VXStreamIdentity.h"
#include "KorvalinStream/VXStreamSender.h"
#include "Platform/Network/AsioTCPNetwork.h"
#include "Platform/Network/AvahiBonjour.h"
#include "Platform/Queues/SerialQueue.h"
#include "Platform/Settings/UserDefaults.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Set by the signal handlers in main and polled by the loop in send, so a signal ends the run
// through the same shutdown as a timeout.
std::atomic<bool> interrupted{false};

// An empty app means the flag was missing, which parse refuses. The block is counted in frames:
// 256 at 48000 Hz is about 5.3 ms of sound.
struct Options {
    std::string app;
    std::optional<uint16_t> port;
    double tone = 1000;
    double rate = 48000;
    int64_t block = 256;
    std::optional<double> seconds;
    std::string station = "kr-stream";
    bool bonjour = true;
    std::optional<std::filesystem::path> identity;
};

// Succeeds only if the whole text is one number that fits T, so "256x" and an empty text both
// fail.
template <class T> bool parseNumber(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

// Any unknown flag, missing value or bad number voids the whole command line. A repeated flag
// keeps its last value.
std::optional<Options> parse(const std::vector<std::string_view>& args) {
    if (args.empty() || args[0] != "send") return std::nullopt;
    Options options;
    for (size_t i = 1; i < args.size(); ++i) {
        const auto flag = args[i];
        if (flag == "--no-bonjour") {
            options.bonjour = false;
            continue;
        }
        // Every flag from here on takes a value. The next argument is consumed as it stands, even
        // if it starts with dashes.
        if (i + 1 >= args.size()) return std::nullopt;
        const auto value = args[++i];
        bool ok = true;
        if (flag == "--app") {
            options.app = value;
        } else if (flag == "--identity") {
            options.identity = std::filesystem::path(value);
        } else if (flag == "--station") {
            options.station = value;
        } else if (flag == "--port") {
            // Parsing straight into 16 bits makes 70000 fail as out of range instead of wrapping.
            uint16_t port = 0;
            ok = parseNumber(value, port);
            options.port = port;
        } else if (flag == "--tone") {
            ok = parseNumber(value, options.tone);
        } else if (flag == "--rate") {
            ok = parseNumber(value, options.rate) && options.rate >= 8000;
        } else if (flag == "--block") {
            // The block sizes the buffers and the sleep in feed, so it must be positive; zero
            // would make that loop spin.
            ok = parseNumber(value, options.block) && options.block > 0;
        } else if (flag == "--seconds") {
            double seconds = 0;
            // Zero is allowed: the loop in send then ends before its first pass, but the shutdown
            // still runs in full.
            ok = parseNumber(value, seconds) && seconds >= 0;
            options.seconds = seconds;
        } else {
            ok = false;
        }
        if (!ok) return std::nullopt;
    }
    if (options.app.empty()) return std::nullopt;
    return options;
}

// Without an identity directory each run draws a fresh random id of eight hex digits. With one,
// the id comes from the settings file kept there.
std::string streamID(const Options& options) {
    if (!options.identity) {
        std::random_device device;
        char text[9];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(device()));
        return text;
    }
    std::filesystem::create_directories(*options.identity);
    kr::UserDefaults defaults(*options.identity / "defaults.json");
    return kr::VXStream::streamID(options.app, defaults, options.identity);
}

// Pushes tone blocks at the pace of the engine's clock until told to stop.
void feed(kr::VXStreamSender& sender, const Options& options, const std::atomic<bool>& done) {
    std::vector<float> left(static_cast<size_t>(options.block));
    std::vector<float> right(left.size());
    // Phase advance per frame: 1000 Hz at 48000 Hz gives 2π/48, so one cycle takes 48 frames.
    const double step = 2 * std::numbers::pi * options.tone / options.rate;
    const auto period =
        std::chrono::duration<double>(static_cast<double>(options.block) / options.rate);
    // Kept across blocks, so the sine continues without a jump at each block boundary.
    double phase = 0;
    // The deadline advances by a fixed period rather than from the wake-up time, so delays don't
    // add up. After a stall the sleeps return at once until the feeder has caught up.
    auto next = Clock::now();
    while (!done) {
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = right[i] = static_cast<float>(0.5 * std::sin(phase));
            // Wrapping keeps the phase small, so a long run loses no precision in the sine.
            phase = std::fmod(phase + step, 2 * std::numbers::pi);
        }
        const uint64_t hostTime = kr::VXHostClock::nsToTicks(kr::VXHostClock::nowNs());
        sender.push(left.data(), right.data(), options.block, hostTime, options.rate);
        next += std::chrono::duration_cast<Clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
}

int send(const Options& options) {
    using Reach = kr::LocalNetworkDestination::Reach;
    auto queue = std::make_shared<kr::SerialQueue>("kr.stream.sender");
    std::shared_ptr<kr::Bonjour> bonjour;
    // Stays null without Bonjour. The network below gets only a bare pointer, so this owner is
    // declared first and released after it.
    if (options.bonjour) bonjour = std::make_shared<kr::AvahiBonjour>(*queue);
    auto network = std::make_shared<kr::AsioTCPNetwork>(*queue, bonjour.get());
    const auto reach = options.bonjour ? Reach::nearby : Reach::thisDevice;
    auto destination =
        std::make_shared<kr::LocalNetworkDestination>(reach, options.port, network, bonjour);
    const auto config = kr::VXStreamSender::Config::make(
        options.app, "Korvalin", kr::VXStream::Kind::output, kr::VXStream::TimeRef::output,
        options.station, streamID(options));
    {
        // The inner scope destroys the sender before the queue it was given is stopped.
        kr::VXStreamSender sender(config, options.block, options.rate, {destination}, queue);
        sender.start();
        // Separate from the signal flag because a timeout must stop the feeder too. The thread
        // holds references to this and the sender, so it is joined before either goes away.
        std::atomic<bool> done{false};
        std::thread feeder([&] { feed(sender, options, done); });

        const auto end =
            options.seconds
                ? std::optional(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(*options.seconds)))
                : std::nullopt;
        std::optional<uint16_t> shownPort;
        std::string shownLine;
        // An empty end means no limit. It needs its own test, since comparing a time with an empty
        // optional yields false and would end the loop at once.
        while (!interrupted && (!end || Clock::now() < end)) {
            const auto status = sender.status();
            for (const auto& d : status.destinations)
                if (d.loopbackPort && d.loopbackPort != shownPort) {
                    shownPort = d.loopbackPort;
                    std::printf("kr-stream: loopback port %u\n", unsigned(*shownPort));
                }
            // Status is polled every 10 ms but printed only when its text changes.
            if (status.line() != shownLine) {
                shownLine = status.line();
                std::printf("kr-stream: %s\n", shownLine.c_str());
            }
            // Output to a pipe is normally block buffered, so without the flush a waiting test
            // would not see the port in time.
            std::fflush(stdout);
            std::this_thread::sleep_for(10ms);
        }
        // The feeder sees this after its current sleep. Joining it before the stop ensures no
        // block is pushed into a stopped sender.
        done = true;
        feeder.join();
        sender.stop();
        // The farewell's grace, so that every peer sees the bye and the end.
        std::this_thread::sleep_for(1s);
        std::printf("kr-stream: stopped\n");
        std::fflush(stdout);
    }
    queue->stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto options = parse(args);
    if (!options) {
        std::fprintf(stderr, "usage: kr-stream send --app ID [--port N] [--tone HZ] [--rate HZ] "
                             "[--block N] [--seconds S] [--station NAME] [--no-bonjour] "
                             "[--identity DIR]\n");
        return 2;
    }
    // The handlers only set the flag; the real shutdown runs on the main thread, since little else
    // is allowed inside a signal handler.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    return send(*options);
}
