/*
 * Lowers the process's soft limit on open descriptors, checks that raiseDescriptorLimit brings it
 * up to the hard limit, and puts the original back.
 */
#include "Platform/Files/DescriptorLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace kr {
namespace {

rlimit descriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit;
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
    const rlimit original = descriptorLimit();
    rlimit lowered = original;
    // Only the soft limit is lowered: an unprivileged process could not raise a lowered hard limit
    // again.
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    raiseDescriptorLimit();
    EXPECT_EQ(descriptorLimit().rlim_cur, original.rlim_max);
    EXPECT_EQ(descriptorLimit().rlim_max, original.rlim_max);
    raiseDescriptorLimit(); // already there: nothing changes
    EXPECT_EQ(descriptorLimit().rlim_cur, original.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &original);
}

} // namespace
} // namespace kr
