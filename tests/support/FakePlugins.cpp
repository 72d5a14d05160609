/*
 * Implements the fake plugin unit's refusals and resource tracking, and the delayed answer to an
 * instantiation.
 */
#include "support/FakePlugins.h"

#include <gtest/gtest.h>
#include <thread>

namespace kr::test {

std::expected<void, PluginError> FakeUnit::setBusFormat(BusScope scope, int64_t bus,
                                                        const StreamFormat& format) {
    // A refusal returns before the assignment, so the earlier format stays in place.
    if (bus != 0) return std::unexpected(PluginError{"no such bus"});
    if (refuseFormat) return std::unexpected(PluginError{"format refused"});
    (scope == BusScope::input ? inputFormat : outputFormat) = format;
    return {};
}

std::expected<void, PluginError> FakeUnit::allocateRenderResources() {
    if (refuseAllocation) return std::unexpected(PluginError{"out of resources"});
    allocated = true;
    return {};
}

void FakeUnit::deallocateRenderResources() {
    allocated = false;
    // Runs after the flag is cleared, so the callback sees allocated as false.
    if (onDeallocate) onDeallocate();
}

void HeldComponents::answer(Result result) {
    // On failure this returns from answer, leaving the result unused.
    ASSERT_FALSE(requests.empty());
    Request request = std::move(requests.front());
    requests.pop_front();
    // The join makes the reference captures valid and means the completion has returned when
    // answer does; a completion that waits for the calling thread would therefore deadlock.
    std::thread([&] { request.completion(std::move(result)); }).join();
}

} // namespace kr::test
