/*
 * Turns a spectrum error into an English sentence, with the detail appended only for the
 * unreadable kind.
 */
#include "Library/LibrarySpectrumError.h"

namespace kr {

std::string LibrarySpectrumError::description() const {
    switch (kind) {
    case Kind::unreadable:
        return "The file couldn't be read: " + detail;
    case Kind::corruptFile:
        return "The file couldn't be opened because it isn't in the correct format.";
    }
    return {};
}

} // namespace kr
