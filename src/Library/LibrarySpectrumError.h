#pragma once

#include <string>

namespace kr {

// Why a spectrum thumbnail could not be made.
struct LibrarySpectrumError {
    enum class Kind {
        unreadable,  // the file could not be opened or read; detail says why
        corruptFile, // no frames, sizes below 1, or no transform or buffer
    };

    Kind kind;
    std::string detail; // unreadable

    static LibrarySpectrumError unreadable(std::string detail) {
        return {Kind::unreadable, std::move(detail)};
    }
    static LibrarySpectrumError corruptFile() { return {Kind::corruptFile, {}}; }

    bool operator==(const LibrarySpectrumError&) const = default;

    std::string description() const;
};

} // namespace kr
