#include "Diag/DiagResponse.h"

namespace kr {

std::string_view DiagResponse::reasonPhrase(int status) {
    switch (status) {
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 503:
        return "Service Unavailable";
    default:
        return "OK";
    }
}

std::string DiagResponse::bytes() const {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
    out += reasonPhrase(status);
    out += "\r\n";
    auto addField = [&out](std::string_view name, std::string_view value) {
        out.append(name).append(": ").append(value).append("\r\n");
    };
    for (const auto& [name, value] : fields)
        addField(name, value);
    addField("Content-Length", std::to_string(body.size()));
    addField("Access-Control-Allow-Origin", "*");
    if (close) addField("Connection", "close");
    out += "\r\n";
    out += body;
    return out;
}

} // namespace kr
