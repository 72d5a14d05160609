#pragma once

#include <string>

namespace kr {

// Why a snapshot could not be written or is not fit to be restored. The
// description reaches the user in the library's status line.
struct SessionSnapshotError {
    enum class Kind {
        unknownWrite, // a session file or the preview was not written in full
        corruptFile,  // the record or a tape file does not fit the running looper
        noSuchFile,   // a tape file the record needs is missing
        unreadable,   // a file or its attributes could not be read; detail says why
        undecodable,  // "session.json" is no session record; detail says why
    };

    Kind kind;
    std::string detail; // unreadable, undecodable

    static SessionSnapshotError unknownWrite() { return {Kind::unknownWrite, {}}; }
    static SessionSnapshotError corruptFile() { return {Kind::corruptFile, {}}; }
    static SessionSnapshotError noSuchFile() { return {Kind::noSuchFile, {}}; }
    static SessionSnapshotError unreadable(std::string detail) {
        return {Kind::unreadable, std::move(detail)};
    }
    static SessionSnapshotError undecodable(std::string detail) {
        return {Kind::undecodable, std::move(detail)};
    }

    bool operator==(const SessionSnapshotError&) const = default;

    std::string description() const;
};

} // namespace kr
