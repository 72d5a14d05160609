#include "AppRig.h"
#include "Diag/DiagRig.h"
#include "Platform/Files/DescriptorLimit.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/TestPaths.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace kr {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
namespace fs = std::filesystem;

size_t openDescriptors(pid_t pid) {
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(folder, error), fs::directory_iterator()));
}

// The soft descriptor limit of a process, as the kernel reports it.
std::string softDescriptorLimit(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(std::string_view("Max open files").size()));
        std::string soft;
        fields >> soft;
        return soft;
    }
    return {};
}

// A local process that opens thousands of connections to the diagnostics
// port and holds them, a hundred of them sending a first byte and no more,
// must not take the program's descriptors: it goes on answering and quits
// with the session saved.
TEST(ProgramUnderLoad, FiveThousandHeldConnectionsLeaveTheProgramAnsweringAndQuitting) {
    constexpr size_t kHeld = 5000;
    constexpr size_t kSlowEvery = kHeld / 100;
    // The clients' own descriptors.
    raiseDescriptorLimit();
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_cur < kHeld + 1024) GTEST_SKIP() << "descriptor limit " << own.rlim_cur;

    const uint16_t port = test::freePort();
    test::AppRig rig([&](KorvalinConfig& config) { config.diagPort = port; });
    const test::ProgramEnvironment program(rig);
    // Started with the usual desktop limit, which the connections alone would exceed.
    constexpr size_t kDesktopLimit = 1024;
    test::ChildProcess child(
        {"/bin/sh", "-c", "ulimit -Sn 1024 && exec \"$0\"", test::korvalinExecutable()});
    const std::string listening = "diag: http://127.0.0.1:" + std::to_string(port) + "/";
    ASSERT_THAT(child.readUntilPrinted(listening, test::kHangLimit), HasSubstr(listening));
    EXPECT_EQ(softDescriptorLimit(child.pid()), std::to_string(own.rlim_max));

    std::vector<std::unique_ptr<test::LoopbackClient>> held;
    size_t mostOpen = 0;
    for (size_t i = 0; i < kHeld; ++i) {
        held.push_back(std::make_unique<test::LoopbackClient>(port));
        ASSERT_TRUE(held.back()->connected()) << i;
        if (i % kSlowEvery == 0) held.back()->send("G");
        if (i % 100 == 0) mostOpen = std::max(mostOpen, openDescriptors(child.pid()));
    }
    EXPECT_THAT(test::exchange(port, "GET /state HTTP/1.1\r\n\r\n"), StartsWith("HTTP/1.1 200"));
    mostOpen = std::max(mostOpen, openDescriptors(child.pid()));
    EXPECT_LT(mostOpen, kDesktopLimit);

    // A SIGTERM before start-up's last step (the game pads) rightly saves nothing.
    ASSERT_THAT(child.readUntilPrinted("GamepadReader", test::kHangLimit),
                HasSubstr("GamepadReader"));
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.waitForExit(test::kHangLimit), 0);
    EXPECT_THAT(child.readUntil([](const std::string&) { return false; }, test::kHangLimit),
                HasSubstr("Session saved"));
}

} // namespace
} // namespace kr
