/*
 * Checks, stores and derives the station name. A user's name passes through validate both when it
 * is set and when it is read back, so a stored value that breaks the rules gives way to the system
 * default. That default comes from the machine-info file, then the host name, then modelName, and
 * is put through the same check.
 */
#include "KorvalinStream/VXDeviceName.h"

#include "KorvalinStream/UnicodeText.h"
#include "Platform/Files/ReadFile.h"
#include "Platform/Text/Utf8.h"

#include <array>
#include <climits>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

namespace kr::VXDeviceName {

namespace {

// True for UTF-8 text without control or format characters other than tab and line feed.
bool hasOnlyAllowedCharacters(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative value for ill-formed UTF-8.
        if (c < 0) return false;
        // These two pass because validate later collapses them into spaces; other control
        // characters, such as carriage return, are refused.
        if (c == '\t' || c == '\n') continue;
        const auto category = u_charType(c);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    // A kept character was found above, so the search from the end also succeeds.
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::optional<std::string> prettyHostName(const std::filesystem::path& machineInfo) {
    const auto contents = readWholeFile(machineInfo);
    if (!contents) return std::nullopt;
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::string_view rest = *contents;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.starts_with(key)) continue;
        std::string_view value = line.substr(key.size());
        // Quotes are stripped only as a matching pair; the size test keeps a lone quote from
        // counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // An empty value does not end the search; a later line with the same key may still supply
        // a name.
        if (!value.empty()) return repairUtf8(value);
    }
    return std::nullopt;
}

std::optional<std::string> readableHostName(std::string_view host) {
    // "living-room.local" becomes "living room". Trimming after the replacement removes spaces
    // left by hyphens at the ends, so a host named "-" yields no name.
    if (host.ends_with(".local")) host.remove_suffix(6);
    std::string name(host);
    for (char& c : name)
        if (c == '-') c = ' ';
    name = std::string(trimmed(name, " \t"));
    if (name.empty()) return std::nullopt;
    return repairUtf8(name);
}

} // namespace

std::expected<std::string, Problem> validate(std::string_view name) {
    if (!hasOnlyAllowedCharacters(name)) return std::unexpected(Problem::invalidCharacters());
    std::string normalised = UnicodeText::collapsedWhiteSpace(name);
    if (normalised.empty()) return std::unexpected(Problem::empty());
    // Both limits apply to the collapsed text, so extra spaces in the input cost nothing. Either
    // can be the one that refuses: 33 ASCII letters break the character limit, while 17 three-byte
    // characters make 51 bytes and break the byte limit.
    if (static_cast<int64_t>(normalised.size()) > maxUTF8Bytes ||
        static_cast<int64_t>(UnicodeText::characterCount(normalised)) > maxCharacters)
        return std::unexpected(Problem::tooLong(maxCharacters));
    return normalised;
}

std::string current(const UserDefaults& defaults) {
    if (auto stored = defaults.get<std::string>(std::string(defaultsKey)))
        if (auto valid = validate(*stored)) return *valid;
    return systemDefault();
}

std::expected<std::string, Problem> set(std::string_view name, UserDefaults& defaults) {
    // Blank input is tested before validate, which would report it as an error instead of clearing
    // the stored name.
    if (UnicodeText::collapsedWhiteSpace(name).empty()) {
        defaults.remove(std::string(defaultsKey));
        return systemDefault();
    }
    auto valid = validate(name);
    if (valid) defaults.set(std::string(defaultsKey), *valid);
    return valid;
}

std::string systemDefault() {
    return systemDefault(computerName());
}

std::string systemDefault(const std::optional<std::string>& computerName) {
    const std::string name = computerName.value_or(std::string(modelName));
    if (auto valid = validate(name)) return *valid;
    // Reached when the computer's name is refused, for instance for its length; it is then cut at
    // a character boundary, not replaced by modelName.
    return std::string(UnicodeText::firstCharacters(name, maxCharacters));
}

NameSources systemNameSources() {
    NameSources sources;
    std::array<char, 256> buffer{};
    // Passing one byte less than the buffer holds leaves its last zero in place, so the name is
    // terminated even if it was cut short.
    if (gethostname(buffer.data(), buffer.size() - 1) == 0) sources.hostName = buffer.data();
    return sources;
}

std::optional<std::string> computerName(const NameSources& sources) {
    // The host name is used only when machine-info gives no name.
    if (auto pretty = prettyHostName(sources.machineInfo)) return pretty;
    if (sources.hostName) return readableHostName(*sources.hostName);
    return std::nullopt;
}

bool isGenericModelName(std::string_view name) {
    for (std::string_view model : {"iPhone", "iPad", "iPod touch", "Mac", "Apple Vision Pro"})
        if (name == model) return true;
    return false;
}

} // namespace kr::VXDeviceName
