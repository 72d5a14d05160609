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
    const size_t others = OSCInbox::kCapacity - OSCInbox::kValueRoom;
    inbox.push(vol(0.1f), "track/0/vol");
    for (size_t i = 1; i < others; ++i)
        EXPECT_EQ(inbox.push(toggle("/kr/t" + std::to_string(i)), std::nullopt), Outcome::joined);
    EXPECT_EQ(inbox.push(toggle("/kr/late"), std::nullopt), Outcome::dropped);

    // The room kept for values: distinct targets up to the bound, then none.
    for (size_t i = others; i < OSCInbox::kCapacity; ++i)
        EXPECT_EQ(inbox.push({"/kr/track/" + std::to_string(i) + "/vol", {1.0f}},
                             "track/" + std::to_string(i) + "/vol"),
                  Outcome::joined);
    EXPECT_EQ(inbox.push({"/kr/playVol", {1.0f}}, "playVol"), Outcome::dropped);
    EXPECT_EQ(inbox.push(vol(0.7f), "track/0/vol"), Outcome::joined) << "full, yet in place";
    EXPECT_EQ(inbox.dropped(), 2u);

    const auto taken = inbox.take();
    ASSERT_EQ(taken.size(), OSCInbox::kCapacity);
    EXPECT_EQ(taken.front(), vol(0.7f));
    EXPECT_EQ(taken[1].address, "/kr/t1");
    EXPECT_EQ(taken[others - 1].address, "/kr/t" + std::to_string(others - 1));
    EXPECT_EQ(taken.back().address, "/kr/track/1023/vol");

    // Emptied, it takes messages again; the count of drops stays.
    EXPECT_EQ(inbox.push(toggle("/kr/late"), std::nullopt), Outcome::queued);
    EXPECT_EQ(inbox.dropped(), 2u);
}

} // namespace
} // namespace kr
