/*
 * Checks the value types that describe stream destinations and listeners, and a relay destination
 * that refuses to start. The relay is driven through its calls and compared with one fixed status
 * after each round. The other tests cover equality, the listener's label and its hash.
 */
#include "KorvalinStream/RelayDestination.h"
#include "KorvalinStream/VXStreamListener.h"

#include <gtest/gtest.h>
#include <sstream>

namespace kr {
namespace {

using Health = VXStreamDestinationStatus::Health;

TEST(RelayDestination, RefusesEveryStartAndNeverChangesItsStatus) {
    RelayDestination relay("https://relay.example/stream");
    VXStreamDestinationStatus expected;
    expected.id = "relay";
    expected.health = Health::unavailable("not available yet");
    auto link = std::make_shared<const VXStreamLink>();
    // The second round starts after a refused start, a send, an update, a restart and a stop, so
    // it shows that none of them leaves state behind that alters the next refusal.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto started = relay.start(link);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), VXStreamError::notAvailableYet(
                                       "Streaming beyond your network isn't available yet."));
        // Printing an error gives its message alone, without the name of its case.
        std::ostringstream printed;
        printed << started.error();
        EXPECT_EQ(printed.str(), "Streaming beyond your network isn't available yet.");
        relay.send({1, 2, 3}, true);
        relay.update({});
        relay.restartIfNeeded();
        relay.stop(VXStreamLink::Frame{0});
        EXPECT_EQ(relay.status(), expected);
    }
    EXPECT_EQ(relay.id(), "relay");
    EXPECT_EQ(relay.endpoint(), "https://relay.example/stream");
}

TEST(VXStreamDestinationStatus, HealthsDifferByCaseAndMessage) {
    EXPECT_NE(Health::failed("a"), Health::failed("b"));
    EXPECT_NE(Health::failed("m"), Health::unavailable("m"));
    EXPECT_EQ(Health::failed("m"), Health::failed("m"));
    EXPECT_NE(Health::off(), Health::starting());
    EXPECT_NE(VXStreamError::notAvailableYet("m"), VXStreamError::listenerFailed("m"));
}

TEST(VXStreamListener, LabelUpperCasesOnlyTheAppName) {
    // The label takes the second field as the name and the third as the device, which "this
    // device" replaces when the flag is true. Upper-casing follows Unicode and can lengthen the
    // text: "straße" becomes "STRASSE".
    struct Case {
        VXStreamListener listener;
        const char* label;
    };
    // clang-format off
    const Case cases[] = {
        {{"check", "check", "Studio", true, "local"},  "CHECK (this device)"},
        {{"check", "check", "Studio", false, "local"}, "CHECK (Studio)"},
        {{{}, "Check", "", false, "local"},            "CHECK ()"},
        {{{}, "straße", "Küche", false, "local"},      "STRASSE (Küche)"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(c.listener.label(), c.label);

    VXStreamListener a{"check", "check", "Studio", false, "local"};
    VXStreamListener b = a;
    // The destination counts towards equality, so the same app on the same device reached through
    // two destinations makes two distinct listeners.
    b.destination = "relay";
    EXPECT_NE(a, b);
    EXPECT_EQ(std::hash<VXStreamListener>{}(a), std::hash<VXStreamListener>{}(VXStreamListener(a)));
}

} // namespace
} // namespace kr
