/*
 * Pairs an error case with the text that a stream prints for it.
 */
#pragma once

#include <ostream>
#include <string>

namespace kr {

// Why a destination could not start. It reads as its message alone.
struct VXStreamError {
    enum class Case { notAvailableYet, listenerFailed };
    Case kind = Case::notAvailableYet;
    std::string message;

    static VXStreamError notAvailableYet(std::string message) {
        return {Case::notAvailableYet, std::move(message)};
    }
    static VXStreamError listenerFailed(std::string message) {
        return {Case::listenerFailed, std::move(message)};
    }

    const std::string& description() const { return message; }
    // Compares the case as well as the message, so two errors that print the same text can still
    // be unequal.
    bool operator==(const VXStreamError&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const VXStreamError& error) {
    return out << error.description();
}

} // namespace kr
