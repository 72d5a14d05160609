#include "Audio/AudioImportError.h"

#include <cmath>
#include <cstdio>

namespace kr {

namespace {

// Whole seconds by dropping the fraction; formatted from the double so that
// no value can overflow an integer conversion.
std::string wholeSeconds(double seconds) {
    char text[320]; // room for the largest double written out in full
    std::snprintf(text, sizeof text, "%.0f", std::trunc(seconds));
    return text;
}

} // namespace

std::string AudioImportError::description() const {
    switch (kind) {
    case Kind::unreadable:
        return "CAN'T READ FILE \u2014 " + detail;
    case Kind::convert:
        return "DECODE FAILED \u2014 " + detail;
    case Kind::tooLong:
        return "FILE TOO LONG \u2014 " + wholeSeconds(outputSeconds) + "S (MAX " +
               wholeSeconds(maxOutputSeconds) + "S)";
    case Kind::empty:
        return "FILE HAS NO AUDIO";
    case Kind::converterInit:
        return "UNSUPPORTED FORMAT";
    case Kind::noOutput:
        return "DECODE PRODUCED NO AUDIO";
    case Kind::abandoned:
        return "DECODE ABANDONED";
    }
    return {};
}

} // namespace kr
