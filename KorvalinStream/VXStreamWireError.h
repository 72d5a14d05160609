#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace kr {

// Why bytes from the wire could not be taken as frames.
struct VXStreamWireError {
    enum class Code : uint8_t { badLength, unsupportedVersion, malformed, badMagic, overflow };

    Code code = Code::malformed;
    int64_t length = 0;   // badLength: the offending length
    uint8_t version = 0;  // unsupportedVersion: the version byte
    std::string detail{}; // malformed: what does not fit

    // A frame body under 4 bytes, or a length prefix below 4 or above the limit.
    static VXStreamWireError badLength(int64_t length);
    static VXStreamWireError unsupportedVersion(uint8_t version);
    // A frame's content does not fit its type.
    static VXStreamWireError malformed(std::string detail);
    static VXStreamWireError badMagic();
    // A reader has no room for appended bytes.
    static VXStreamWireError overflow();

    bool operator==(const VXStreamWireError&) const = default;

    std::string message() const;
};

std::ostream& operator<<(std::ostream& out, const VXStreamWireError& error);

} // namespace kr
