/*
 * Decodes a JSON index of recordings into items, all or nothing. Small decoding functions throw a
 * json exception on a missing or mistyped field, and decodeNimbraIndex catches it and returns none
 * for the whole text. Dates go through a strict parser that reads fixed positions and reports
 * failure as an empty optional, which decodeDate turns into the same kind of exception.
 */
#include "Library/NimbraIndex.h"

#include "Platform/Text/JsonCoding.h"

#include <nlohmann/json.hpp>

namespace kr {
namespace {

using nlohmann::json;

// The digits text[at, at + count) as a number; none when one is not a digit.
std::optional<int> digits(std::string_view text, size_t at, size_t count) {
    // Checked before any access, so callers may ask for positions beyond the end of a short text.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool hasChar(std::string_view text, size_t at, char c) {
    return at < text.size() && text[at] == c;
}

// The zone designator at the end of a date: "Z", "+hh:mm" or "+hhmm", as seconds east of UTC.
std::optional<int> zoneOffset(std::string_view zone) {
    if (zone == "Z") return 0;
    if (zone.size() != 5 && zone.size() != 6) return std::nullopt;
    if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
    // Six characters mean "+hh:mm" and five "+hhmm", so the minutes start at index 4 or 3.
    const bool colon = zone.size() == 6;
    if (colon && zone[3] != ':') return std::nullopt;
    const auto hours = digits(zone, 1, 2);
    const auto minutes = digits(zone, colon ? 4 : 3, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // "+05:30" gives (5 * 60 + 30) * 60 = 19800, and "-05:30" gives -19800.
    const int seconds = (*hours * 60 + *minutes) * 60;
    return zone[0] == '-' ? -seconds : seconds;
}

// A missing key and a null both give none, but a present value of the wrong type makes `decode`
// throw, so it is not mistaken for an absent one.
template <class T>
std::optional<T> optionalField(const json& object, const char* key, T (*decode)(const json&)) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return decode(*found);
}

std::string decodeString(const json& j) {
    return j.get<std::string>();
}

double decodeNumber(const json& j) {
    if (!j.is_number()) throw json::type_error::create(302, "expected a number", &j);
    return j.get<double>();
}

std::vector<float> decodeLevels(const json& j) {
    std::vector<float> levels;
    // get_ref throws for anything but an array, whereas looping over the json value itself would
    // also accept an object or a lone number.
    for (const json& level : j.get_ref<const json::array_t&>())
        levels.push_back(jsonFloat(level));
    return levels;
}

std::chrono::system_clock::time_point decodeDate(const json& j) {
    if (auto date = parseInternetDate(j.get_ref<const std::string&>())) return *date;
    throw json::type_error::create(302, "not an ISO 8601 date", &j);
}

NimbraItem decodeItem(const json& object) {
    if (!object.is_object()) throw json::type_error::create(302, "expected an object", &object);
    NimbraItem item;
    // The one required field: at() throws when the key is missing, get when it is null or not a
    // string.
    item.id = object.at("id").get<std::string>();
    item.createdAt = optionalField(object, "createdAt", decodeDate);
    item.durationSeconds = optionalField(object, "durationSeconds", decodeNumber);
    item.waveform = optionalField(object, "waveform", decodeLevels);
    item.customName = optionalField(object, "customName", decodeString);
    item.placeName = optionalField(object, "placeName", decodeString);
    return item;
}

} // namespace

std::optional<std::chrono::system_clock::time_point> parseInternetDate(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss then the zone.
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (!hasChar(text, 4, '-') || !hasChar(text, 7, '-') || !hasChar(text, 10, 'T') ||
        !hasChar(text, 13, ':') || !hasChar(text, 16, ':'))
        return std::nullopt;
    // The seconds were read from positions 17 and 18, so the text has at least 19 characters and
    // substr cannot throw.
    const auto offset = zoneOffset(text.substr(19));
    if (!offset) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // ok() refuses days the month lacks, such as 30 February. Hour 24 and a leap second written as
    // 60 are refused too.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    // Subtracting the offset gives UTC: 18:30:00 at "+01:00" is 3600 seconds east, so 17:30:00.
    const auto time = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                      std::chrono::minutes(*minute) + std::chrono::seconds(*second - *offset);
    // The clock counts nanoseconds: about 292 years either side of 1970.
    using Clock = std::chrono::system_clock;
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max());
    // Compared in whole seconds, before the cast to the clock's finer unit, where a far date would
    // overflow.
    if (std::chrono::abs(time.time_since_epoch()) >= limit) return std::nullopt;
    return std::chrono::time_point_cast<Clock::duration>(time);
}

std::optional<std::vector<NimbraItem>> decodeNimbraIndex(std::string_view text) {
    // With false, bad syntax gives a discarded value instead of an exception. That value is not an
    // array, so the next check covers it.
    const json root = json::parse(text, nullptr, false);
    if (!root.is_array()) return std::nullopt;
    try {
        std::vector<NimbraItem> items;
        for (const json& entry : root)
            items.push_back(decodeItem(entry));
        return items;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

} // namespace kr
