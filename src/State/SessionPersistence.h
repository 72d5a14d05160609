#pragma once

#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "State/SessionState.h"

#include <filesystem>
#include <optional>

// The looper's current session on disk: "session.json" and one raw tape file
// per recorded tape side in a session folder (see SessionFolder). The
// application saves into the configuration folder when it terminates and
// restores from there at start-up; the snapshot store uses folders of its own.
//
// Files are read and written outside the transport lock; the callers run save
// and restore while the render does not touch the tapes (engine not started
// yet, or its output stopped).
namespace kr::SessionPersistence {

// The stored fields, copied under the transport lock. Every field is filled.
SessionState capture(TransportState& transport, const TapeSlots& tapeSlots);

// Writes the session into `directory` (absent: the configuration folder),
// creating it when needed. All files are written beside their old versions
// first and replace them only when every one of them was written in full, so
// a failed save leaves the previous session as it was. Tape files of slots
// that hold no tape are removed. Prints "Session saved (n tracks)" and returns
// true, or prints the failure and returns false.
bool save(TransportState& transport, const TapeSlots& tapeSlots,
          const std::optional<std::filesystem::path>& directory = std::nullopt);

// What a restore does with session files that it found but did not apply.
enum class UnrestoredFiles {
    leave,
    // Moved into a folder of their own, where the next save cannot replace
    // them: what the current session in the configuration folder needs.
    setAside,
};

// Applies a saved session to the running transport and tape slots; true when
// it was applied. A session of another tape length or sample rate, a
// "session.json" that does not decode and a "session.tape" that does not load
// change nothing and give false. Other tape files that do not load leave
// their slots as they were. Without `directory` the current session in the
// configuration folder is restored, and files it could not use are set aside.
bool restore(TransportState& transport, TapeSlots& tapeSlots,
             const std::optional<std::filesystem::path>& directory = std::nullopt);
bool restore(TransportState& transport, TapeSlots& tapeSlots,
             const std::optional<std::filesystem::path>& directory, UnrestoredFiles unrestored);

} // namespace kr::SessionPersistence
