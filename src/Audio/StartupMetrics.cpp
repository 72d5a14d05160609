/*
 * Each record becomes a job on one shared serial queue, which opens the log, adds the line and
 * closes it again. flush() posts an empty job behind them and waits for it.
 */
#include "Audio/StartupMetrics.h"

#include "Platform/Files/Paths.h"
#include "Platform/Queues/SerialQueue.h"

#include <fstream>
#include <system_error>

namespace kr {
namespace {

namespace fs = std::filesystem;

// Created on first use, then shared by every record() and flush().
SerialQueue& metricsQueue() {
    static SerialQueue queue("korvalin.startup-metrics");
    return queue;
}

void append(const fs::path& file, const std::string& line, bool reset) {
    std::error_code ignored;
    if (reset || !fs::exists(file, ignored))
        std::ofstream(file, std::ios::binary | std::ios::trunc);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) return;
    out << line << '\n';
}

} // namespace

void StartupMetrics::record(std::string line, bool reset) {
    record(std::move(line), reset, paths::supportDirectory());
}

void StartupMetrics::record(std::string line, bool reset, fs::path folder) {
    // The job owns its path and line, so it does not depend on the caller's.
    metricsQueue().post([file = std::move(folder) / kFileName, line = std::move(line), reset] {
        append(file, line, reset);
    });
}

void StartupMetrics::flush() {
    metricsQueue().sync([] {});
}

} // namespace kr
