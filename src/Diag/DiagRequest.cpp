#include "Diag/DiagRequest.h"

#include "Platform/Text/Utf8.h"

#include <vector>

namespace kr {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The first line that is not empty; the whole text when it has no line end.
std::string_view requestLine(std::string_view text) {
    while (text.starts_with(kLineEnd))
        text.remove_prefix(kLineEnd.size());
    return text.substr(0, text.find(kLineEnd));
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) found.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

} // namespace

std::optional<DiagRequest> DiagRequest::parse(std::string_view bytes) {
    // Repair changes exactly the bytes that are not well-formed UTF-8.
    if (repairUtf8(bytes) != bytes) return std::nullopt;
    const auto parts = words(requestLine(bytes));
    if (parts.size() < 2) return std::nullopt;
    return DiagRequest{std::string(parts[0]), std::string(parts[1])};
}

} // namespace kr
