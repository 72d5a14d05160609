/*
 * Fills an OSCSenderTable to its capacity with loopback senders that differ only in port, then
 * checks which one each further sender pushes out.
 */
#include "OSC/OSCSenderTable.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

asio::ip::udp::endpoint sender(uint16_t port) {
    return {asio::ip::make_address("127.0.0.1"), port};
}

TEST(OSCSenderTable, ANewSenderBeyondTheBoundReplacesTheOneHeardLeastRecently) {
    OSCSenderTable table;
    // Port 1 starts as the oldest. Hearing it again makes port 2 the oldest, so 1000 replaces 2
    // and 1001 replaces 3.
    for (uint16_t port = 1; port <= OSCSenderTable::kCapacity; ++port)
        table.heard(sender(port));
    table.heard(sender(1)); // heard again: now the most recent
    table.heard(sender(1000));

    EXPECT_EQ(table.size(), OSCSenderTable::kCapacity);
    EXPECT_TRUE(table.contains(sender(1)));
    EXPECT_FALSE(table.contains(sender(2))) << "the least recently heard";
    EXPECT_TRUE(table.contains(sender(3)));
    EXPECT_TRUE(table.contains(sender(1000)));

    table.heard(sender(1001));
    EXPECT_FALSE(table.contains(sender(3)));
    EXPECT_TRUE(table.contains(sender(1)));
    EXPECT_EQ(table.size(), OSCSenderTable::kCapacity);
}

} // namespace
} // namespace kr
