#pragma once

#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "Platform/Queues/CancelToken.h"
#include "State/SessionState.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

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
// first and then put in place as one change, with the tape files of slots
// that hold no tape removed: a failed save, or a crash at any moment, leaves
// the old session or the new one. Only tapes that changed are written: a
// tape still as it was saved or restored keeps its file (or has it linked in
// from another folder), and a silent one is written without being read. Of a
// changed tape only the blocks that hold sound are written; its file keeps
// the full size, with holes where the tape is silent. When the free space cannot
// take the new files beside an old session, the session goes into a new folder "Session <date and
// time>" inside `directory` instead, and the line says so. Prints "Session saved (n tracks)" and
// returns true, or prints the failure and returns false.
bool save(TransportState& transport, const TapeSlots& tapeSlots,
          const std::optional<std::filesystem::path>& directory = std::nullopt);

// What a restore did.
struct SessionRestore {
    // The session's settings and every tape that loaded are in place.
    bool applied = false;
    // Tape files holding a recording that are missing or did not load
    // (printed); their slots stay as they were, track 1's side A empty.
    std::vector<std::filesystem::path> skipped{};

    // Applied with every recording it holds.
    bool complete() const { return applied && skipped.empty(); }
    explicit operator bool() const { return applied; }
};

// What a restore does with session files that it found but did not apply.
enum class UnrestoredFiles {
    leave,
    // Moved into a folder of their own, where the next save cannot replace
    // them: what the current session in the configuration folder needs.
    setAside,
};

// Applies a saved session to the running transport and tape slots. A session
// of another tape length or sample rate, a "session.json" that does not
// decode and a "session.tape" that is there but does not load change nothing
// and are not applied. A missing "session.tape" is an empty side A of track
// 1. Other tape files that do not load leave their slots as they were. A save
// that a crash interrupted is completed first. Without `directory` the
// current session in the configuration folder is restored, and files it
// could not use are set aside. A restore whose `cancel` is cancelled stops
// before its next tape file (a large session takes long to read, and a quit
// waits for it): it applies nothing and sets nothing aside, but the tapes it
// loaded before stay in their slots. `tapeLoaded` hears of each tape file
// that is in its slot, on the restoring thread, while the restore goes on.
SessionRestore restore(TransportState& transport, TapeSlots& tapeSlots,
                       const std::optional<std::filesystem::path>& directory = std::nullopt);
SessionRestore restore(TransportState& transport, TapeSlots& tapeSlots,
                       const std::optional<std::filesystem::path>& directory,
                       UnrestoredFiles unrestored, const CancelToken& cancel = {},
                       const std::function<void(int64_t slot)>& tapeLoaded = {});

} // namespace kr::SessionPersistence
