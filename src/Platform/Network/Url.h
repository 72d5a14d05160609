#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kr {

// A URL as libcurl's parser reads it, kept as written.
class Url {
public:
    // Nothing when the text is no URL with a scheme.
    static std::optional<Url> parse(std::string_view text);

    const std::string& text() const { return text_; }
    // The scheme as written, before the parser lower-cases it.
    std::string_view scheme() const;
    // The URL without user, password, query or fragment, where credentials
    // and tokens live: the form that may be printed.
    const std::string& shown() const { return shown_; }

private:
    Url(std::string text, std::string shown) : text_(std::move(text)), shown_(std::move(shown)) {}

    std::string text_;
    std::string shown_;
};

} // namespace kr
