/*
 * Builds the wire errors and puts them into words. Each factory sets the code and at most the one
 * field that belongs to it. The other fields keep their defaults from the header, so the defaulted
 * equality finds two errors from the same factory with the same argument equal.
 */
#include "KorvalinStream/VXStreamWireError.h"

#include <ostream>
#include <utility>

namespace kr {

VXStreamWireError VXStreamWireError::badLength(int64_t length) {
    return {.code = Code::badLength, .length = length};
}

VXStreamWireError VXStreamWireError::unsupportedVersion(uint8_t version) {
    return {.code = Code::unsupportedVersion, .version = version};
}

VXStreamWireError VXStreamWireError::malformed(std::string detail) {
    return {.code = Code::malformed, .detail = std::move(detail)};
}

VXStreamWireError VXStreamWireError::badMagic() {
    return {.code = Code::badMagic};
}

VXStreamWireError VXStreamWireError::overflow() {
    return {.code = Code::overflow};
}

std::string VXStreamWireError::message() const {
    switch (code) {
    case Code::badLength:
        return "bad frame length " + std::to_string(length);
    case Code::unsupportedVersion:
        // std::to_string takes the byte as an integer, so version 2 reads "2" and not a control
        // character.
        return "unsupported protocol version " + std::to_string(version);
    case Code::malformed:
        return "malformed frame: " + detail;
    case Code::badMagic:
        return "bad frame magic";
    case Code::overflow:
        return "frame reader overflow";
    }
    // Reached only when code holds a value outside the enumerators, as a cast could give.
    return "unknown wire error";
}

std::ostream& operator<<(std::ostream& out, const VXStreamWireError& error) {
    return out << error.message();
}

} // namespace kr
