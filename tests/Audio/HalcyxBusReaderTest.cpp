/*
 * Checks which bus slots the reader lists and how it turns their raw names into valid text. A
 * writer fills a shared memory bus under a name of the test's own, and the reader opens that same
 * name, so the writer must exist first.
 */
#include "Audio/HalcyxBusReader.h"

#include "support/BusWriter.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using test::BusWriter;
using test::SharedMemoryName;

TEST(HalcyxBusReader, ListsActiveSlotNamesAsValidText) {
    SharedMemoryName name;
    BusWriter writer(name.c_str());
    HalcyxBusReader reader(name.c_str());
    ASSERT_NE(reader.host(), nullptr);
    EXPECT_TRUE(reader.activeSlotNames().empty());

    writer.setActive(1, true);
    writer.setName(1, "Nimbra \xE2\x80\x94 mic");
    writer.setActive(4, true);
    writer.setName(4, "caf\xC3"); // cut inside a character
    writer.setActive(7, true);
    writer.setName(7, std::string(30, 'a') + "\xC3\xA9"); // the 32nd byte gives way to NUL
    // Slot 2 gets a name but is never set active, so the list must leave it out.
    writer.setName(2, "inactive");
    EXPECT_EQ(reader.activeSlotNames(), (std::vector<std::string>{
                                            "Nimbra \xE2\x80\x94 mic",
                                            "caf\xEF\xBF\xBD",
                                            std::string(30, 'a') + "\xEF\xBF\xBD",
                                        }));
}

TEST(HalcyxBusReader, ListsNothingWithoutABus) {
    // The captured stderr text is dropped, which keeps the expected failure out of the test log.
    testing::internal::CaptureStderr();
    HalcyxBusReader reader("/no/such/folder");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reader.host(), nullptr);
    EXPECT_TRUE(reader.activeSlotNames().empty());
}

} // namespace
} // namespace kr
