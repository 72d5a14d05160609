#pragma once

#include <string>

namespace kr {

// Why an audio file could not be imported; the description is shown to the user.
struct AudioImportError {
    enum class Kind { unreadable, convert, tooLong, empty, converterInit, noOutput, abandoned };

    Kind kind;
    std::string detail;          // unreadable, convert
    double outputSeconds = 0;    // tooLong
    double maxOutputSeconds = 0; // tooLong

    static AudioImportError unreadable(std::string detail) {
        return {Kind::unreadable, std::move(detail)};
    }
    static AudioImportError convert(std::string detail) {
        return {Kind::convert, std::move(detail)};
    }
    static AudioImportError tooLong(double outputSeconds, double maxOutputSeconds) {
        return {Kind::tooLong, {}, outputSeconds, maxOutputSeconds};
    }
    static AudioImportError empty() { return {Kind::empty, {}}; }
    static AudioImportError converterInit() { return {Kind::converterInit, {}}; }
    static AudioImportError noOutput() { return {Kind::noOutput, {}}; }
    static AudioImportError abandoned() { return {Kind::abandoned, {}}; }

    bool operator==(const AudioImportError&) const = default;

    // "CAN'T READ FILE — ...", "FILE TOO LONG — 601S (MAX 600S)", "FILE HAS NO AUDIO", ...
    std::string description() const;
};

} // namespace kr
