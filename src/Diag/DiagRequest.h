#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kr {

// The method and target of an HTTP request; the version, the header lines and
// any body are not looked at.
struct DiagRequest {
    std::string method;
    std::string target;

    bool operator==(const DiagRequest&) const = default;

    // Reads the request line from the bytes of a connection's one read. Nothing
    // for bytes that are not UTF-8 or a line of fewer than two words.
    static std::optional<DiagRequest> parse(std::string_view bytes);
};

} // namespace kr
