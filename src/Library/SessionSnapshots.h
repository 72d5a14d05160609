#pragma once

#include "Library/LibrarySpectrum.h"
#include "Library/SessionSnapshot.h"
#include "Library/SessionSnapshotError.h"
#include "Platform/Queues/Observable.h"
#include "Platform/Text/UUID.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kr {

class Actions;
class AudioEngine;
class SerialQueue;

// The library of saved sessions. Each snapshot is a session folder of its
// own inside the store folder, named by the snapshot's id, holding the session
// files, "preview.wav" (the mix the list plays) and, once asked for,
// "fft-v1.json" (the cached spectrum thumbnail). "index.json" lists every
// snapshot newest first; "current.json" names the snapshot the current
// session was last saved as or restored from.
//
// The published fields are observed by the library views. Every instance
// operation and every change of a published field happens on the main
// thread; the static operations run on any thread.
class SessionSnapshots final {
public:
    static constexpr int64_t kSpectrumColumns = 96;
    static constexpr int64_t kSpectrumBands = 24;

    // Runs file and hardware work off the main thread. Tests pass their own to
    // hold the work; it then serves the spectra and the snapshot operations.
    using BackgroundRunner = std::function<void(std::function<void()>)>;

    // Opens the store in `directory` (absent: "Snapshots" in the configuration
    // folder) without creating it. An index that cannot be read opens as an
    // empty library and is kept as a copy before it is first overwritten.
    explicit SessionSnapshots(std::optional<std::filesystem::path> directory = std::nullopt,
                              BackgroundRunner background = nullptr);
    ~SessionSnapshots();
    SessionSnapshots(const SessionSnapshots&) = delete;
    SessionSnapshots& operator=(const SessionSnapshots&) = delete;

    // Newest first, in the order of the index.
    const Observable<std::vector<SessionSnapshot>>& items() const { return items_; }
    const Observable<std::optional<UUID>>& currentID() const { return currentID_; }
    const Observable<std::map<UUID, LibrarySpectrum>>& spectra() const { return spectra_; }
    // A snapshot operation is running.
    const Observable<bool>& busy() const { return busy_; }
    // The last short status text; kept until the next one replaces it.
    const Observable<std::string>& status() const { return status_; }

    const std::filesystem::path& directory() const { return directory_; }

    // Set by the application once start-up has built them; they outlive the store's use.
    AudioEngine* engine = nullptr;
    Actions* actions = nullptr;

    // Renames a listed snapshot (the name as given, even empty). Nothing while
    // busy; "RENAME FAILED" when the index cannot be written.
    void rename(const UUID& id, const std::string& name);
    // Moves the snapshot's folder to the user's trash and drops its record.
    // Nothing while busy; "DELETE FAILED" when the folder cannot be moved or
    // the index cannot be written.
    void remove(const UUID& id);
    // Publishes the snapshot's thumbnail in spectra(): the cached one when it
    // is sound, else one analysed from "preview.wav" in the background (and
    // cached). One load per snapshot at a time; a failed one is not remembered.
    void loadSpectrum(const SessionSnapshot& snapshot);

    // Saves the current session of `actions` as a new snapshot folder in
    // `root`, with its preview and waveform. Nothing when nothing is recorded.
    // The caller has stopped the engine and holds the session operation: the
    // tapes are read without the transport lock. The list is not touched.
    static std::expected<std::optional<SessionSnapshot>, SessionSnapshotError>
    writeCurrent(Actions& actions, const std::filesystem::path& root);

    // Checks that a snapshot folder can be restored into the running looper:
    // its record fits the transport and every tape file it needs is there,
    // of full size and readable. Writes nothing.
    static std::expected<void, SessionSnapshotError> validate(const std::filesystem::path& folder,
                                                              Actions& actions);

    // ---- snapshot operations (SessionSnapshotOperations.cpp)

    // Takes a snapshot (no arguments), starts a new session (newSession) or
    // restores a snapshot (restoring): the current session is saved into the
    // store first, then the looper is cleared and the chosen snapshot loaded;
    // a load that fails brings the saved session back. Returns at once; the
    // engine is stopped and the transport held for the whole operation, and
    // its progress and outcome are published in busy(), status(), items() and
    // currentID(). Does nothing while busy, before the engine and the
    // controller are linked, or while another session operation holds the
    // transport; while an export holds the tapes it only shows
    // TapeHold::kRefusalText. A load that fails brings the saved session
    // back, and when that fails too the status says the session is in the
    // saved snapshot, which becomes current.
    void perform(bool newSession, std::optional<SessionSnapshot> restoring = std::nullopt);

private:
    struct Operation;

    // The index and the current snapshot's id, as the constructor finds them.
    void readStore();
    using Step = void (SessionSnapshots::*)(const std::shared_ptr<Operation>&);

    // Runs work on the operation queue, then `next` on the main thread while the store lives.
    void inBackground(const std::shared_ptr<Operation>& operation,
                      std::function<void(Operation&)> work, Step next);
    void checkAndSave(const std::shared_ptr<Operation>& operation);
    void afterSave(const std::shared_ptr<Operation>& operation);
    void afterRestore(const std::shared_ptr<Operation>& operation);
    void afterRollback(const std::shared_ptr<Operation>& operation);
    void finish(const std::shared_ptr<Operation>& operation);
    void conclude(const std::shared_ptr<Operation>& operation);
    // Empties the looper; the transport is let go only for the clear itself.
    void clearLooper(const Operation& operation);

    // Tests drive the steps that the snapshot operation uses (busy, markCurrent, persist).
    friend struct SessionSnapshotsProbe;

    std::filesystem::path folderOf(const UUID& id) const;
    void publishSpectrum(const UUID& id, std::optional<LibrarySpectrum> spectrum);

    // Sets currentID and writes or removes "current.json"; file errors are ignored.
    void markCurrent(std::optional<UUID> id);
    // Writes "index.json" from items.
    std::expected<void, std::string> persist();

    Observable<std::vector<SessionSnapshot>> items_;
    Observable<std::optional<UUID>> currentID_;
    Observable<std::map<UUID, LibrarySpectrum>> spectra_;
    Observable<bool> busy_{false};
    Observable<std::string> status_;
    std::set<UUID> loadingSpectra_;
    std::filesystem::path directory_;
    // The index found at opening could not be read; it is copied aside before
    // the first write replaces it.
    bool keepUnreadableIndex_ = false;

    std::unique_ptr<SerialQueue> ownBackground_;
    std::unique_ptr<SerialQueue> ownOperationQueue_;
    BackgroundRunner background_;
    // Snapshot operations run here, never behind spectrum analysis.
    BackgroundRunner operationQueue_;
    // Background results come back to the main thread only while the store lives.
    std::shared_ptr<SessionSnapshots*> self_;
};

} // namespace kr
