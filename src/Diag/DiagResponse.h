#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kr {

// One answer of the diagnostics server, written as a single message.
struct DiagResponse {
    using Field = std::pair<std::string, std::string>;

    int status = 200;
    std::vector<Field> fields; // besides the length, the origin and the close fields
    std::string body;
    bool close = true; // close after sending; a 405 leaves the connection open

    // The head that turns a connection into an event stream; it has no length.
    static constexpr std::string_view kEventStreamHead = "HTTP/1.1 200 OK\r\n"
                                                         "Content-Type: text/event-stream\r\n"
                                                         "Cache-Control: no-cache\r\n"
                                                         "Connection: keep-alive\r\n"
                                                         "Access-Control-Allow-Origin: *\r\n"
                                                         "\r\n";

    static std::string_view reasonPhrase(int status);
    // Status line, fields, an empty line and the body.
    std::string bytes() const;
};

} // namespace kr
