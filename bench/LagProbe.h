#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

namespace kr::bench {

// A 10 ms timer on the main thread that measures how late each of its ticks
// fires: the longest stretch the main thread was held by something else.
class LagProbe {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::milliseconds(10);

    LagProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kInterval);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            worst_ = std::max(worst_, now - last_ - kInterval);
            last_ = now;
        });
    }

    // Runs the event loop, with the probe ticking, until `done` holds.
    void runUntil(const std::function<bool()>& done) {
        last_ = Clock::now();
        timer_.start();
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        timer_.stop();
        // The stretch since the last tick counts too.
        worst_ = std::max(worst_, Clock::now() - last_ - kInterval);
    }
    double worstMs() const { return std::chrono::duration<double, std::milli>(worst_).count(); }

private:
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration worst_{};
};

// The process's one application object, made on first use. It is never
// destroyed: at exit Qt's own statics would go after it and crash.
template <class App> App& application() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static App* instance = new App(argc, argv);
    return *instance;
}

// Resident and peak resident memory of the process, in MB.
inline double residentMB(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    double kb = 0;
    const std::string prefix = std::string(field) + ":";
    while (std::fgets(line, sizeof line, status))
        if (std::string(line).rfind(prefix, 0) == 0) kb = std::atof(line + prefix.size());
    std::fclose(status);
    return kb / 1024;
}

} // namespace kr::bench
