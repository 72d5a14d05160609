/*
 * Lifts the soft limit as far as is possible without privileges, and tells the caller nothing of
 * the outcome.
 */
#include "Platform/Files/DescriptorLimit.h"

#include <sys/resource.h>

namespace kr {

void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace kr
