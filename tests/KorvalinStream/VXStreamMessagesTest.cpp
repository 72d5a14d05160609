/*
 * Checks the values exchanged about a stream: the hello and sub messages in JSON, the TXT record
 * that advertises a stream, and the Info that both hello and TXT record are turned into. One
 * sample stream serves as the common expected value, so the different routes to an Info can be
 * compared. JSON decoding is strict about missing keys and number ranges, while TXT decoding falls
 * back to defaults once the record is recognised. The remaining tests cover ports, display names
 * and the raw text of enums and ids.
 */
#include "KorvalinStream/VXStream.h"
#include "KorvalinStream/VXStreamHello.h"
#include "KorvalinStream/VXStreamInfo.h"
#include "KorvalinStream/VXStreamSub.h"
#include "KorvalinStream/VXStreamTXT.h"
#include "WireFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kr::VXStream {
namespace {

using nlohmann::json;

Info studio() {
    return Info{.sid = "0a1b2c3d",
                .app = "korvalin-mac",
                .appName = "Korvalin",
                .kind = "output",
                .device = "Studio",
                .os = "linux",
                .codec = "pcm16",
                .channels = 2,
                .rate = 48000,
                .isThisDevice = false};
}

// The body of the hello fixture, which describes studio().
json helloJSON() {
    // Skips 8 bytes: the 4-byte length prefix and the 4-byte frame header (two magic bytes,
    // version, type).
    return json::parse(test::helloFrame.begin() + 8, test::helloFrame.end());
}

TEST(VXStreamMessages, HelloDecodesWithOptionalOsAndDescribesItsStream) {
    auto hello = helloJSON().get<Hello>();
    EXPECT_EQ(hello.latNs, 5'000'000);
    EXPECT_EQ(hello.idx, 960u);
    EXPECT_EQ(hello.info(), studio());
    EXPECT_EQ(json(hello), helloJSON());

    auto withoutOS = helloJSON();
    withoutOS.erase("os");
    withoutOS["future"] = {{"nested", true}}; // undeclared keys are ignored
    hello = withoutOS.get<Hello>();
    EXPECT_FALSE(hello.os);
    // The missing value is filled in for the Info alone; the hello itself keeps os empty, so
    // encoding it again leaves the key out.
    EXPECT_EQ(hello.info().os, "unknown");
    EXPECT_FALSE(json(hello).contains("os"));
}

TEST(VXStreamMessages, HelloRequiresEveryOtherKeyWithItsType) {
    const auto complete = helloJSON();
    for (const auto& [key, value] : complete.items()) {
        if (key == "os") continue;
        auto missing = helloJSON();
        missing.erase(key);
        EXPECT_THROW(missing.get<Hello>(), json::exception) << key;
        auto null = helloJSON();
        null[key] = nullptr;
        EXPECT_THROW(null.get<Hello>(), json::exception) << key;
        auto mistyped = helloJSON();
        // Swaps the JSON type: strings become a number, and numbers become the string "1", which
        // must not be converted.
        mistyped[key] = value.is_string() ? json(1) : json("1");
        EXPECT_THROW(mistyped.get<Hello>(), json::exception) << key;
    }
    // Numbers must fit their fields exactly.
    const std::pair<const char*, json> outOfRange[] = {
        {"idx", -1}, {"ch", 9223372036854775808ull}, {"rate", 48000.5}, {"ch", true}};
    // Plain nlohmann conversions would cast silently, turning 48000.5 into 48000 and wrapping -1
    // to a huge unsigned value. 9223372036854775808 is one more than a signed 64-bit field holds.
    for (const auto& [key, value] : outOfRange) {
        auto bad = helloJSON();
        bad[key] = value;
        EXPECT_THROW(bad.get<Hello>(), json::exception) << key << " " << value;
    }
    auto largest = helloJSON();
    // 2^64 - 1 fits because idx is unsigned, although it is far beyond the signed range.
    largest["idx"] = 18446744073709551615ull;
    EXPECT_EQ(largest.get<Hello>().idx, 18446744073709551615ull);
}

// The text decoder takes what the document decoder takes, on texts where a
// document has its own ways: repeated keys, nested keys, null, number kinds.
TEST(VXStreamMessages, HelloDecodesFromTextAsFromADocument) {
    const std::string body(test::helloFrame.begin() + 8, test::helloFrame.end());
    // Replaces the first match. If the fixture no longer contains the text, find returns npos and
    // replace throws, so an edit cannot silently leave the body unchanged.
    auto edited = [&](std::string_view from, std::string_view to) {
        auto text = body;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The flag says whether the text must decode. The last of a repeated key decides, even if an
    // earlier one was good, and keys inside nested objects do not count for the outer one. 2e0 is
    // refused because JSON parsing makes it a floating-point number, while -0 is accepted as the
    // integer 0. 18446744073709551616 is 2^64, one too many for idx. An escaped key equals its
    // plain spelling, but letter case matters.
    const std::pair<std::string, bool> cases[] = {
        {body, true},
        {edited(R"("ch":2)", R"("ch":"2","ch":2)"), true}, // the last of a repeated key counts
        {edited(R"("ch":2)", R"("ch":2,"ch":"2")"), false},
        {edited(R"("ch":2)", R"("ch":2,"ch":{"ch":2})"), false},
        {edited(R"("ch":2)", R"("ch":2,"ch":[2])"), false},
        {edited(R"("ch":2)", R"("ch":2e0)"), false},
        {edited(R"("an":)", R"("more":{"an":1,"os":[3]},"an":)"), true},
        {edited(R"("os":"linux")", R"("os":null)"), true},
        {edited(R"("os":"linux")", R"("os":"x","os":null)"), true},
        {edited(R"("os":"linux")", R"("os":3)"), false},
        {edited(R"("idx":960)", R"("idx":18446744073709551615)"), true},
        {edited(R"("idx":960)", R"("idx":18446744073709551616)"), false},
        {edited(R"("idx":960)", R"("idx":-0)"), true},
        {edited(R"("latNs":5000000)", R"("latNs":-9223372036854775808)"), true},
        {edited(R"("latNs":5000000)", R"("latNs":9223372036854775808)"), false},
        {edited(R"("app")", R"("\u0061pp")"), true},
        {edited(R"("app")", R"("APP")"), false},
        {"\xEF\xBB\xBF" + body, true},
        {"[" + body + "]", false},
        {body + " x", false},
        {"", false},
        {"null", false},
    };
    for (const auto& [text, decodes] : cases) {
        std::optional<Hello> fromDocument;
        // Parsing without exceptions marks bad text as discarded; a document of the wrong shape
        // throws in get instead. Both leave fromDocument empty.
        if (auto document = json::parse(text, nullptr, false); !document.is_discarded()) {
            try {
                fromDocument = document.get<Hello>();
            } catch (const json::exception&) {
            }
        }
        auto decoded = decodeHello({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        EXPECT_EQ(decoded.has_value(), decodes) << text;
        // Compares the decoded fields too, and for refused texts requires that both decoders
        // refuse.
        EXPECT_EQ(decoded, fromDocument) << text;
    }
}

TEST(VXStreamMessages, SubRoundTripsWithOptionalsLeftOut) {
    auto sub = json::parse(R"({"an":"X","dev":"Y"})").get<Sub>();
    EXPECT_EQ(sub, (Sub{.an = "X", .dev = "Y"}));
    // The exact text holds because nlohmann's default object sorts its keys; the absent optionals
    // must not appear as null.
    EXPECT_EQ(json(sub).dump(), R"({"an":"X","dev":"Y"})");

    Sub probe{.app = "nimbra", .an = "Nimbra", .dev = "Phone", .probe = false};
    EXPECT_EQ(json(probe).get<Sub>(), probe);
    // A probe of false is a value of its own, distinct from one that was left out, and has to
    // survive the round trip.
    EXPECT_NE(probe, (Sub{.app = "nimbra", .an = "Nimbra", .dev = "Phone"}));
    EXPECT_THROW(json::parse(R"({"an":"X"})").get<Sub>(), json::exception);
    // An optional key may be absent, but if present it must have the right type.
    EXPECT_THROW(json::parse(R"({"an":"X","dev":"Y","app":7})").get<Sub>(), json::exception);
}

TEST(VXStreamMessages, InfoCodesEveryFieldAsRequired) {
    json j = studio();
    EXPECT_EQ(j.get<Info>(), studio());
    // Ten keys, one per field, with isThisDevice among them. Unlike in a hello, os is required
    // here.
    EXPECT_EQ(j.size(), 10u);
    for (const auto& [key, value] : j.items()) {
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<Info>(), json::exception) << key;
    }
}

TEST(VXStreamMessages, LoopbackPortsAreCaseSensitiveWithOneAlias) {
    const std::pair<const char*, std::optional<uint16_t>> cases[] = {
        {"korvalin-mac", 47490},
        {"nimbra", 47480},
        {"diarel", 47487},
        {"vandrel", 47487},
        {"plyset-apex", 47489},
        {"Nimbra", std::nullopt},
        {"KORVALIN-MAC", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [app, port] : cases)
        EXPECT_EQ(loopbackPort(app), port) << app;
    // Both ends of the reserved range belong to it, so a port equal to either bound fails.
    for (const auto& [app, port] : loopbackPorts) {
        EXPECT_TRUE(port < reservedToolPorts.lower || port > reservedToolPorts.upper) << app;
    }
}

TEST(VXStreamMessages, StationNameCutsTheDeviceByWholeCharacters) {
    EXPECT_EQ(stationName("Korvalin", "Studio"), "Korvalin \u00B7 Studio");

    std::string letters(80, 'a');
    auto name = stationName("Korvalin", letters);
    // The name is limited to 63 bytes, the most a DNS label can hold. "Korvalin" takes 8 and the
    // separator 4, since the middle dot is two bytes in UTF-8, which leaves 51 for the device.
    EXPECT_EQ(name.size(), 63u);
    EXPECT_EQ(name, "Korvalin \u00B7 " + letters.substr(0, 51));

    // Emoji with a skin tone (8 bytes each) and family sequences (18 bytes each).
    for (std::string emoji :
         {"\U0001F44D\U0001F3FD", "\U0001F468\u200D\U0001F469\u200D\U0001F467"}) {
        std::string device;
        for (int i = 0; i < 10; ++i)
            device += emoji;
        name = stationName("Korvalin", device);
        EXPECT_LT(name.size(), 64u);
        // Of the 51 free bytes, six 8-byte emoji use 48 and two 18-byte families use 36. One more
        // of either would pass the limit: 60 + 8 = 68 and 48 + 18 = 66.
        EXPECT_GT(name.size() + emoji.size(), 63u) << "as many whole emoji as fit";
        EXPECT_EQ((name.size() - 12) % emoji.size(), 0u) << name;
    }

    // A letter with a combining accent is one character; the cut falls before it.
    std::string accented = "x";
    for (int i = 0; i < 30; ++i)
        accented += "e\u0301";
    name = stationName("Korvalin", accented);
    // After the "x" 50 bytes are free, enough for 16 accented letters of 3 bytes, which makes 61
    // in all. A cut by code points would still fit a bare "e" into the last two bytes.
    EXPECT_EQ(name.size(), 12u + 1 + 16 * 3);
    EXPECT_TRUE(name.ends_with("e\u0301"));

    // The application name is never cut; the device gives way entirely.
    std::string longApp(70, 'K');
    // The result is 74 bytes long, so the 63-byte limit does not hold for long application names;
    // the separator stays as well.
    EXPECT_EQ(stationName(longApp, "Studio"), longApp + " \u00B7 ");
    EXPECT_EQ(stationName("Korvalin", ""), "Korvalin \u00B7 ");
}

TEST(VXStreamMessages, TXTRecordAdvertisesElevenKeys) {
    auto record = txt(studio());
    EXPECT_EQ(record, (TXTRecord{{"kr", "1"},
                                 {"v", "1"},
                                 {"app", "korvalin-mac"},
                                 {"an", "Korvalin"},
                                 {"kind", "output"},
                                 {"dev", "Studio"},
                                 {"sid", "0a1b2c3d"},
                                 {"codec", "pcm16"},
                                 {"ch", "2"},
                                 {"rate", "48000"},
                                 {"os", "linux"}}));
    // The record has its own device and sid, so the service name is not used.
    EXPECT_EQ(infoFromTXT(record, "Korvalin · Studio", false), studio());
    auto local = studio();
    // Whether a stream is local is not part of the record; the caller passes it in.
    local.isThisDevice = true;
    EXPECT_EQ(infoFromTXT(record, std::nullopt, true), local);
}

TEST(VXStreamMessages, InfoFromTXTFallsBackForMissingValues) {
    for (const TXTRecord& foreign : {TXTRecord{}, TXTRecord{{"kr", "2"}}, TXTRecord{{"kr", ""}},
                                     TXTRecord{{"app", "x"}, {"sid", "0a1b2c3d"}}}) {
        // The record counts as ours only if kr is exactly "1"; a missing, empty or different value
        // gives no Info, whatever other keys it has.
        EXPECT_EQ(infoFromTXT(foreign, "Svc", false), std::nullopt);
    }

    // With nothing but the marker, the service name stands in for the device and, behind "svc:",
    // for the id. That prefix keeps the substitute from being a valid hex id.
    EXPECT_EQ(infoFromTXT({{"kr", "1"}}, "Studio Mac", false), (Info{.sid = "svc:Studio Mac",
                                                                     .app = "unknown",
                                                                     .appName = "Unknown",
                                                                     .kind = "unknown",
                                                                     .device = "Studio Mac",
                                                                     .os = "unknown",
                                                                     .codec = "pcm16",
                                                                     .channels = 2,
                                                                     .rate = 48000,
                                                                     .isThisDevice = false}));
    auto bare = infoFromTXT({{"kr", "1"}}, std::nullopt, false);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->sid, "svc:unknown");
    EXPECT_EQ(bare->device, "unknown");

    struct Case {
        TXTRecord record;
        std::string sid, appName, device;
        int64_t channels, rate;
    };
    // A key that is present but empty is kept for names: an empty "an" gives an empty appName,
    // while a missing one is derived from app, as in "Korvalin-Mac". Numbers must parse as a whole
    // and may carry one sign, so "+44100" gives 44100 and "-1" stays -1. "+-6", " 6" and the value
    // too big for 64 bits fall back to 2 channels or a rate of 48000.
    const Case cases[] = {
        {{{"kr", "1"}, {"sid", "0A1B2C3D"}}, "0A1B2C3D", "Unknown", "S", 2, 48000},
        {{{"kr", "1"}, {"sid", "abc"}}, "svc:S", "Unknown", "S", 2, 48000},
        {{{"kr", "1"}, {"app", "korvalin-mac"}}, "svc:S", "Korvalin-Mac", "S", 2, 48000},
        {{{"kr", "1"}, {"app", "NIMBRA"}, {"an", ""}}, "svc:S", "", "S", 2, 48000},
        {{{"kr", "1"}, {"dev", ""}, {"ch", ""}, {"rate", "+44100"}},
         "svc:S",
         "Unknown",
         "",
         2,
         44100},
        {{{"kr", "1"}, {"ch", "2a"}, {"rate", "-1"}}, "svc:S", "Unknown", "S", 2, -1},
        {{{"kr", "1"}, {"ch", "+-6"}, {"rate", "99999999999999999999"}},
         "svc:S",
         "Unknown",
         "S",
         2,
         48000},
        {{{"kr", "1"}, {"ch", " 6"}, {"rate", "-"}}, "svc:S", "Unknown", "S", 2, 48000},
    };
    for (const auto& c : cases) {
        auto info = infoFromTXT(c.record, "S", false);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->sid, c.sid);
        EXPECT_EQ(info->appName, c.appName);
        EXPECT_EQ(info->device, c.device);
        EXPECT_EQ(info->channels, c.channels);
        EXPECT_EQ(info->rate, c.rate);
    }
}

TEST(VXStreamMessages, InfoLabels) {
    auto info = studio();
    EXPECT_EQ(info.label(), "KORVALIN \u2014 Studio");
    info.isThisDevice = true;
    EXPECT_EQ(info.label(), "KORVALIN \u2014 Studio (this device)");
    // The device name "Mac" on this device has its own wording, "this Mac", in place of the
    // suffix.
    info.device = "Mac";
    EXPECT_EQ(info.label(), "KORVALIN \u2014 this Mac");
    info.appName = "Stra\u00DFe";
    // Upper-casing may lengthen the text, since the sharp s becomes SS; converting character by
    // character would miss that. The station name below keeps the original spelling.
    EXPECT_EQ(info.label(), "STRASSE \u2014 this Mac");
    EXPECT_EQ(info.stationName(), "Stra\u00DFe \u00B7 Mac");

    // The rate is shown in thousands with at most one decimal: 48000 gives 48k, and 22050 is
    // rounded from 22.05 to 22.1k. One and two channels have names; other counts, zero included,
    // are printed as numbers.
    const std::tuple<int64_t, int64_t, const char*> formats[] = {
        {44100, 2, "44.1k stereo pcm16"},
        {96000, 1, "96k mono pcm16"},
        {48000, 6, "48k 6ch pcm16"},
        {22050, 0, "22.1k 0ch pcm16"},
    };
    for (auto [rate, channels, text] : formats) {
        info.rate = rate;
        info.channels = channels;
        EXPECT_EQ(info.formatLabel(), text);
    }
}

TEST(VXStreamMessages, KindsAndStatesUseTheirRawText) {
    EXPECT_EQ(studio().typedKind(), Kind::output);
    auto info = studio();
    info.kind = "Output";
    // Info keeps kind as free text, so an unknown or differently cased value survives there and
    // simply has no typed form.
    EXPECT_EQ(info.typedKind(), std::nullopt);
    // The raw text differs from the enumerator's name: input is "in" and output is "out".
    EXPECT_EQ(rawValue(TimeRef::input), "in");
    EXPECT_EQ(fromRawValue<TimeRef>("out"), TimeRef::output);
    EXPECT_EQ(fromRawValue<StreamState>("muted"), StreamState::muted);
    EXPECT_EQ(fromRawValue<StreamState>("loud"), std::nullopt);
}

TEST(VXStreamMessages, StreamIdsAreEightHexDigits) {
    for (const char* valid : {"0a1b2c3d", "ABCDEF09"})
        EXPECT_TRUE(isValidSID(valid)) << valid;
    // Two of these are eight characters long and fail on their content alone: "0a1b 2c3" has a
    // space, and "svc:Stud" has the form of the substitute ids made from service names.
    for (const char* invalid : {"", "0a1b2c3", "0a1b2c3d4", "0a1b 2c3", "svc:Stud", "0a1b2c3g"})
        EXPECT_FALSE(isValidSID(invalid)) << invalid;
}

} // namespace
} // namespace kr::VXStream
