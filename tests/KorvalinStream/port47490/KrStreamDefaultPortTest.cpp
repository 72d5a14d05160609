/*
 * Starts a sender without a port argument and checks, in its output and by connecting, that it
 * listens on loopback port 47490 and that the first frame has type 0x01.
 */
#include "support/StreamPeer.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using test::KrStreamProcess;
using test::StreamPeer;

TEST(KrStreamDefaultPort, ASenderOfThisAppListensOnItsTablePort) {
    KrStreamProcess sender({"send", "--app", "korvalin-mac", "--no-bonjour"});
    ASSERT_TRUE(sender.ready()) << sender.output();
    EXPECT_NE(sender.output().find("loopback port 47490"), std::string::npos);
    StreamPeer peer(47490);
    ASSERT_TRUE(peer.connected());
    const auto hello = peer.readFrame();
    ASSERT_TRUE(hello);
    EXPECT_EQ(test::frameType(*hello), 0x01);
}

} // namespace
} // namespace kr
