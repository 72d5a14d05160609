/*
 * Runs nextWindowToCycle over a table of window lists and compares the index it picks, or nullopt,
 * with the expected one; a separate test checks that no WindowControl exists until one is
 * installed. Every row is independent, so a new rule needs only a new row.
 */
#include "Platform/Input/WindowControl.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

CycleCandidate window(const char* title, bool active = false) {
    return {true, true, title, active};
}

TEST(WindowCycle, NextEligibleWindowAfterTheActiveOne) {
    const CycleCandidate hidden{false, true, "Hidden", false};
    const CycleCandidate panel{true, false, "Panel", false};
    const CycleCandidate untitled{true, true, "", false};
    struct Case {
        const char* name;
        std::vector<CycleCandidate> windows;
        std::optional<size_t> next;
    };
    // Indexes count the skipped entries too: with A active at 0 and a panel at 1, the search
    // passes the panel and answers 2.
    const Case cases[] = {
        {"active last wraps to first", {window("A"), hidden, window("B", true)}, 0},
        {"active first moves on", {window("A", true), panel, window("B")}, 2},
        {"no active window takes the first", {untitled, window("A"), window("B")}, 1},
        {"an ineligible active window counts as none", {window("A"), {true, false, "P", true}}, 0},
        {"a lone active window stays", {window("A", true)}, 0},
        {"nothing eligible", {hidden, panel, untitled}, std::nullopt},
        {"no windows", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextWindowToCycle(c.windows), c.next) << c.name;
}

TEST(WindowCycle, NothingInstalledByDefault) {
    EXPECT_EQ(WindowControl::installed(), nullptr);
}

} // namespace
} // namespace kr
