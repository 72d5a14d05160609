/*
 * Turns a snapshot failure's kind into a fixed English sentence, ending with the stored detail for
 * the two read failures.
 */
#include "Library/SessionSnapshotError.h"

namespace kr {

std::string SessionSnapshotError::description() const {
    switch (kind) {
    case Kind::unknownWrite:
        return "The snapshot couldn't be saved.";
    case Kind::corruptFile:
        return "The snapshot's files are damaged or were made with another tape length or "
               "sample rate.";
    case Kind::noSuchFile:
        return "A tape file of the snapshot is missing.";
    case Kind::unreadable:
        return "A file of the snapshot couldn't be read: " + detail;
    case Kind::undecodable:
        return "The snapshot's session record couldn't be read: " + detail;
    }
    // Every enumerator returns above; any other value gets empty text instead of running off the
    // end.
    return {};
}

} // namespace kr
