#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace kr::test {

// Runs the call with standard output captured and returns what it printed.
inline std::string printedBy(const std::function<void()>& call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

} // namespace kr::test
