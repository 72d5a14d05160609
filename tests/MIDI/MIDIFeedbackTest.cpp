/*
 * Checks, byte for byte and in order, what the controller sends to a control surface on the
 * virtual MIDI system. The fixture saves the surface's name in the configuration and adds the
 * destination before start(), so the first refresh is already recorded when a test begins. Tests
 * then change the shared looper or sampler state, let the controller compare it with what it last
 * showed, and read the result through sent(). Since sent() also empties the record, each
 * expectation covers only the messages since the previous call.
 */
#include "Kerfin/KerfinState.h"
#include "MidiRig.h"
#include "support/HexBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::hexBytes;
using test::printedBy;
using Messages = std::vector<std::vector<uint8_t>>;

// Builds the expected message for one light: fixed header, id, three colour values, end byte.
// Values must stay below 128, because SysEx data bytes carry seven bits; light(4, 5, 80, 5) ends
// in 04 05 50 05 F7.
std::vector<uint8_t> light(int id, int r, int g, int b) {
    std::vector<uint8_t> bytes = hexBytes("f0 00 20 6b 7f 42 02 02 16");
    for (int v : {id, r, g, b})
        bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(0xF7);
    return bytes;
}

// Builds the expected display message with two picture numbers, the fixed title and a variable
// second line. The second line is copied as raw bytes, so callers pass plain ASCII; its closing
// zero is added by hand because a string_view brings none.
std::vector<uint8_t> pictogram(int pic1, int pic2, std::string_view line2) {
    std::vector<uint8_t> bytes = hexBytes("f0 00 20 6b 7f 42 04 02 60 1f 07 01");
    bytes.push_back(static_cast<uint8_t>(pic1));
    bytes.push_back(static_cast<uint8_t>(pic2));
    for (uint8_t b : hexBytes("01 00 01 \"Korvalin\" 00 02"))
        bytes.push_back(b);
    bytes.insert(bytes.end(), line2.begin(), line2.end());
    bytes.push_back(0x00);
    bytes.push_back(0xF7);
    return bytes;
}

// A started controller whose surface "MCU" is connected, what it sent so far forgotten.
class MIDIFeedbackTest : public testing::Test, protected test::MidiRig {
protected:
    void SetUp() override {
        configure([](KorvalinConfig& c) { c.mcuOutputName = "MCU"; });
        surface = midi.addDestination("MCU");
        controller->setKerfinState(&kerfin);
        start();
    }
    // Reads and clears in one step; tests that don't care about the start refresh call it first to
    // discard that.
    Messages sent() {
        Messages messages = midi.received(surface);
        midi.clearReceived(surface);
        return messages;
    }

    KerfinState kerfin;
    MidiObjectRef surface = 0;
};

TEST_F(MIDIFeedbackTest, ConnectingSendsTheFullLooperRefresh) {
    EXPECT_EQ(sent(), (Messages{
                          hexBytes("f0 00 20 6b 7f 42 02 02 40 6a 21 f7"),
                          light(4, 0, 5, 0),
                          light(5, 5, 0, 0),
                          light(6, 15, 15, 15),
                          light(7, 5, 5, 0),
                          light(8, 15, 15, 15),
                          light(9, 0, 0, 64),
                          light(10, 0, 0, 64),
                          light(11, 0, 5, 5),
                          pictogram(0, 0, "> STOP"),
                      }));
    controller->updateFeedback();
    EXPECT_TRUE(sent().empty()) << "nothing changed";
}

// Only lights whose colour changed are sent, followed by the display.
TEST_F(MIDIFeedbackTest, UpdatesSendWhatChangedInOrder) {
    sent();
    state.isPlaying = true;
    controller->updateFeedback();
    EXPECT_EQ(sent(), (Messages{light(4, 5, 80, 5), pictogram(0, 2, "> PLAY")}));

    state.isPlaying = false;
    state.tapeSpeed = TapeSpeed::half;
    controller->updateFeedback();
    // Light 4 depends on speed as well as on playing: stopped at half speed it differs from the 0,
    // 5, 0 shown when stopped at normal speed.
    EXPECT_EQ(sent(), (Messages{light(4, 5, 25, 80), pictogram(0, 0, "> STOP 0.5x")}));

    state.isPlaying = true;
    state.isRecording = true;
    state.tapeDir = TapeDirection::reverse;
    state.tapeSpeed = TapeSpeed::doubled;
    state.loopActive = true;
    controller->updateFeedback();
    // The lights come in the order 5, 7, 4, 11, not by id, and the display comes last. With both
    // flags set the text says REC, not PLAY.
    EXPECT_EQ(sent(), (Messages{light(5, 100, 0, 0), light(7, 100, 40, 0), light(4, 90, 80, 5),
                                light(11, 0, 60, 80), pictogram(0, 3, "< REC 2x *")}));
    EXPECT_EQ(controller->transportString(), "< REC 2x *");
}

// Gaining focus sends eight lights and a display text but no init message, so nine messages;
// losing it brings back all ten of the looper's refresh.
TEST_F(MIDIFeedbackTest, TheFocusedSamplerGetsItsOwnRefreshAndUpdates) {
    sent();
    kerfin.isFocused = true;
    controller->updateFeedback();
    EXPECT_EQ(sent(),
              (Messages{
                  light(4, 18, 18, 18),
                  light(5, 15, 0, 0),
                  light(6, 15, 8, 0),
                  light(7, 0, 15, 8),
                  light(8, 10, 0, 20),
                  light(9, 8, 18, 8),
                  light(10, 8, 8, 18),
                  light(11, 8, 8, 18),
                  hexBytes("f0 00 20 6b 7f 42 04 02 60 01 \"Kerfin\" 00 02 \"8 div  --\" f7"),
              }));
    // Arming changes one light, yet the display is sent again with the same text.
    kerfin.toggleRecordArm();
    controller->updateFeedback();
    EXPECT_EQ(sent(),
              (Messages{light(5, 80, 0, 0), hexBytes("f0 00 20 6b 7f 42 04 02 60 01 "
                                                     "\"Kerfin\" 00 02 \"8 div  --\" f7")}));
    controller->updateFeedback();
    EXPECT_TRUE(sent().empty());

    kerfin.isFocused = false;
    controller->updateFeedback();
    EXPECT_EQ(sent().size(), 10u) << "the full looper refresh";
}

// Values scale to seven bits and round down: 0.5 gives 63.5, sent as 3f. The title is cut to 16
// characters, and the arrow's UTF-8 bytes e2 86 92 lose their top bit to become 62 06 12.
TEST_F(MIDIFeedbackTest, ParametersAndLinesShowAsTheSurfaceReadsThem) {
    sent();
    controller->showParamOnDisplay("inputVol", 1.0f);
    controller->showParamOnDisplay("trackVol2", 0.5f);
    controller->setDisplayText("12345678901234567890", "a→b");
    EXPECT_EQ(
        sent(),
        (Messages{
            hexBytes("f0 00 20 6b 7f 42 04 02 60 1f 04 02 7f 00 00 01 \"Input Volume\" 00 02 "
                     "\"100%\" f7"),
            hexBytes("f0 00 20 6b 7f 42 04 02 60 1f 04 02 3f 00 00 01 \"trackVol2\" 00 02 "
                     "\"50%\" f7"),
            hexBytes("f0 00 20 6b 7f 42 04 02 60 01 \"1234567890123456\" 00 02 \"a\" 62 06 12 "
                     "\"b\" f7"),
        }));
}

// Letting go of the surface first blanks it, with eight dark lights and an empty display, and only
// then is the destination 0.
TEST_F(MIDIFeedbackTest, WithoutASurfaceNothingIsSentAndNothingRemembered) {
    sent();
    EXPECT_EQ(printedBy([&] { controller->setMCUOutput(std::nullopt); }), "");
    Messages clearing = sent();
    ASSERT_EQ(clearing.size(), 9u);
    for (int id = 4; id <= 11; ++id)
        EXPECT_EQ(clearing[id - 4], light(id, 0, 0, 0));
    EXPECT_EQ(clearing.back(), hexBytes("f0 00 20 6b 7f 42 04 02 60 01 00 02 f7"));
    EXPECT_EQ(controller->destination(), 0u);

    state.isPlaying = true;
    kerfin.isFocused = true;
    controller->updateFeedback();
    controller->showParamOnDisplay("playVol", 1.0f);
    controller->sendFullFeedback();
    controller->restoreKerfinPad(1, kerfin);
    EXPECT_TRUE(sent().empty());
    // The state did change above, but with no surface the remembered values must stay as they
    // were.
    EXPECT_FALSE(controller->prevPlaying());
    EXPECT_FALSE(controller->prevKerfinFocused());
}

// One period is 1000 / 15, about 67 ms, so 70 ms reaches the first tick. The two messages are
// light 4 and the display, sent without a call to updateFeedback() here.
TEST_F(MIDIFeedbackTest, TheTimerTicksFifteenTimesASecond) {
    sent();
    state.isPlaying = true;
    queue.advance(std::chrono::milliseconds(70));
    EXPECT_EQ(sent().size(), 2u);
}

} // namespace
} // namespace kr
