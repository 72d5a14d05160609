#include "OSC/OSCInbox.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using Message = OSCInbox::Message;
using Outcome = OSCInbox::Outcome;

Message vol(float value) {
    return {"/kr/track/0/vol", {value}};
}
Message toggle(const std::string& address) {
    return {address, {}};
}

TEST(OSCInbox, ANewerValueTakesTheOlderOnesPlaceAndEverythingElseKeepsItsOrder) {
    OSCInbox inbox;
    EXPECT_EQ(inbox.push(vol(0.1f), "track/0/vol"), Outcome::queued);
    EXPECT_EQ(inbox.push(toggle("/kr/rewind"), std::nullopt), Outcome::joined);
    EXPECT_EQ(inbox.push({"/kr/inputVol", {0.3f}}, "inputVol"), Outcome::joined);
    EXPECT_EQ(inbox.push(toggle("/kr/rewind"), std::nullopt), Outcome::joined)
        << "a toggle fires each time it arrives";
    EXPECT_EQ(inbox.push(vol(0.9f), "track/0/vol"), Outcome::joined);
    EXPECT_EQ(inbox.push({"/kr/inputVol", {0.4f}}, "inputVol"), Outcome::joined);

    EXPECT_EQ(
        inbox.take(),
        (std::vector<Message>{
            vol(0.9f), toggle("/kr/rewind"), {"/kr/inputVol", {0.4f}}, toggle("/kr/rewind")}));
    EXPECT_EQ(inbox.dropped(), 0u);

    // A value taken away is not replaced by the next one: that one waits anew.
    EXPECT_EQ(inbox.push(vol(0.5f), "track/0/vol"), Outcome::queued);
    EXPECT_EQ(inbox.take(), std::vector<Message>{vol(0.5f)});
    EXPECT_TRUE(inbox.take().empty());
}

TEST(OSCInbox, MessagesBeyondTheBoundAreDroppedAndCountedWhileValuesKeepTheirRoom) {
    OSCInbox inbox;
    inbox.push(vol(0.1f), "track/0/vol");
    for (size_t i = 0; i < OSCInbox::kCapacity; ++i)
        EXPECT_EQ(inbox.push(toggle("/kr/t" + std::to_string(i)), std::nullopt), Outcome::joined);
    EXPECT_EQ(inbox.push(toggle("/kr/late"), std::nullopt), Outcome::dropped);

    // The room kept for values: distinct targets up to the bound, then none.
    for (size_t i = 1; i < OSCInbox::kValueRoom; ++i)
        EXPECT_EQ(inbox.push({"/kr/track/" + std::to_string(i) + "/vol", {1.0f}},
                             "track/" + std::to_string(i) + "/vol"),
                  Outcome::joined);
    EXPECT_EQ(inbox.push({"/kr/playVol", {1.0f}}, "playVol"), Outcome::dropped);
    EXPECT_EQ(inbox.push(vol(0.7f), "track/0/vol"), Outcome::joined) << "full, yet in place";
    EXPECT_EQ(inbox.dropped(), 2u);

    const auto taken = inbox.take();
    ASSERT_EQ(taken.size(), OSCInbox::kCapacity + OSCInbox::kValueRoom);
    EXPECT_EQ(taken.front(), vol(0.7f));
    EXPECT_EQ(taken[1].address, "/kr/t0");
    EXPECT_EQ(taken[OSCInbox::kCapacity].address, "/kr/t1023");
    EXPECT_EQ(taken.back().address, "/kr/track/1023/vol");

    // Emptied, it takes messages again; the count of drops stays.
    EXPECT_EQ(inbox.push(toggle("/kr/late"), std::nullopt), Outcome::queued);
    EXPECT_EQ(inbox.dropped(), 2u);
    EXPECT_EQ(inbox.bytesHeld(), OSCInbox::bytesOf(toggle("/kr/late")));
}

// Large messages fill the budget long before the count: what waits never holds
// more than the budget, and a small value still lands.
TEST(OSCInbox, TheBytesWaitingStayWithinTheBudget) {
    OSCInbox inbox;
    const std::string big(60'000, 'x');
    size_t kept = 0;
    for (int i = 0; i < 200; ++i)
        kept += inbox.push({"/kr/x", {std::string(big)}}, std::nullopt) != Outcome::dropped;
    const size_t each = OSCInbox::bytesOf({"/kr/x", {std::string(big)}});
    EXPECT_EQ(kept, OSCInbox::kByteBudget / each);
    EXPECT_LE(inbox.bytesHeld(), OSCInbox::kByteBudget);

    // A value too large for the room of values waits with the rest, in order:
    // the small value after it does not take its place ahead of it.
    inbox.take();
    EXPECT_EQ(inbox.push(vol(0.1f), "track/0/vol"), Outcome::queued);
    EXPECT_EQ(inbox.push({"/kr/track/0/vol", {0.2f, std::string(big)}}, "track/0/vol"),
              Outcome::joined);
    EXPECT_EQ(inbox.push(vol(0.3f), "track/0/vol"), Outcome::joined);
    const auto taken = inbox.take();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[2], vol(0.3f));

    for (int i = 0; i < 200; ++i)
        inbox.push({"/kr/x", {std::string(big)}}, std::nullopt);
    EXPECT_NE(inbox.push(vol(0.5f), "track/0/vol"), Outcome::dropped);
    EXPECT_LE(inbox.bytesHeld(), OSCInbox::kByteBudget + OSCInbox::kValueBytes);
}

} // namespace
} // namespace kr
