#include "Audio/AudioEngine.h"
#include "Library/SessionSnapshots.h"
#include "Platform/Queues/MainQueue.h"
#include "State/Actions.h"
#include "State/SessionPersistence.h"

#include <mutex>
#include <string_view>

// The snapshot operation: one chain of steps on the main thread, each file or
// hardware step run on the operation queue and awaited before the next. For
// the whole chain the engine is stopped and the transport's session-operation
// flag is set, so neither the render nor a command touches the tapes while
// they are written or replaced.

namespace kr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSaving = "SAVING SESSION…";
constexpr std::string_view kRestoring = "RESTORING SESSION…";
constexpr std::string_view kNewSession = "NEW SESSION";
constexpr std::string_view kRestored = "SESSION RESTORED";
constexpr std::string_view kSnapshotSaved = "SNAPSHOT SAVED";
constexpr std::string_view kNothingRecorded = "NOTHING RECORDED YET";
constexpr std::string_view kSessionKept = "SESSION KEPT · ";
constexpr std::string_view kIndexSaveFailed = "INDEX SAVE FAILED — SESSION KEPT";
constexpr std::string_view kRestoreFailedKept = "RESTORE FAILED — PREVIOUS SESSION KEPT";
// The saved session did not come back either; it is the current snapshot.
constexpr std::string_view kRestoreFailedSaved = "RESTORE FAILED — SESSION SAVED AS SNAPSHOT";
// The load failed after the clear and there was nothing to go back to.
constexpr std::string_view kRestoreFailed = "RESTORE FAILED";

void setSessionOperation(TransportState& transport, bool set) {
    std::lock_guard lock(transport);
    transport.sessionOperation = set;
}

} // namespace

struct SessionSnapshots::Operation {
    bool newSession = false;
    std::optional<SessionSnapshot> restoring;
    // The store folder's copy of `restoring`.
    std::optional<fs::path> restoreFolder;
    AudioEngine* engine = nullptr;
    Actions* actions = nullptr;
    bool wasPlaying = false;
    bool wasRecording = false;
    // The snapshot of the session as it stood (none when nothing was
    // recorded), or why the check or the save failed.
    std::expected<std::optional<SessionSnapshot>, std::string> saved;
    // Applied with every recording: the chosen snapshot, then the rollback.
    bool restored = false;
    bool rolledBack = false;
    bool rollbackFailed = false;
    bool success = false;

    TransportState& transport() const { return actions->transport(); }
};

void SessionSnapshots::perform(bool newSession, std::optional<SessionSnapshot> restoring) {
    MainQueue::assertMainThread();
    if (busy_.get() || !engine || !actions) return;
    if (actions->sessionOperationRunning()) return;
    TransportState& transport = actions->transport();
    // An export is reading the tapes: a clear would be refused and a restore
    // would load into a tape it reads.
    if (actions->tapesHeld()) {
        status_ = std::string(TapeHold::kRefusalText);
        return;
    }

    busy_ = true;
    status_ = std::string(restoring ? kRestoring : kSaving);
    auto operation = std::make_shared<Operation>();
    operation->newSession = newSession;
    if (restoring) operation->restoreFolder = folderOf(restoring->id);
    operation->restoring = std::move(restoring);
    operation->engine = engine;
    operation->actions = actions;
    {
        std::lock_guard lock(transport);
        operation->wasPlaying = transport.isPlaying;
        operation->wasRecording = transport.isRecording;
    }
    {
        std::lock_guard lock(transport);
        transport.isPlaying = false;
        transport.isRecording = false;
        transport.sessionOperation = true;
    }
    inBackground(
        operation, [](Operation& op) { op.engine->stop(); }, &SessionSnapshots::checkAndSave);
}

void SessionSnapshots::inBackground(const std::shared_ptr<Operation>& operation,
                                    std::function<void(Operation&)> work, Step next) {
    operationQueue_([operation, work = std::move(work), next, store = std::weak_ptr(self_)] {
        work(*operation);
        MainQueue::main().post([operation, next, store] {
            if (const auto self = store.lock()) ((*self)->*next)(operation);
        });
    });
}

// The chosen snapshot is checked before anything is written, so that a
// snapshot that cannot be restored leaves no new one behind.
void SessionSnapshots::checkAndSave(const std::shared_ptr<Operation>& operation) {
    inBackground(
        operation,
        [root = directory_](Operation& op) {
            if (op.restoreFolder) {
                if (auto valid = validate(*op.restoreFolder, *op.actions); !valid) {
                    op.saved = std::unexpected(valid.error().description());
                    return;
                }
            }
            auto written = writeCurrent(*op.actions, root);
            if (written)
                op.saved = std::move(*written);
            else
                op.saved = std::unexpected(written.error().description());
        },
        &SessionSnapshots::afterSave);
}

void SessionSnapshots::afterSave(const std::shared_ptr<Operation>& operation) {
    Operation& op = *operation;
    if (op.saved && *op.saved) {
        // Listed even when the index cannot be written: the next index write records it.
        items_.mutate([&](auto& items) { items.insert(items.begin(), **op.saved); });
        if (!persist()) {
            status_ = std::string(kIndexSaveFailed);
            return finish(operation);
        }
    }
    if (!op.saved) return finish(operation);
    if (!op.restoreFolder) {
        if (op.newSession) clearLooper(op);
        op.success = true;
        return finish(operation);
    }
    clearLooper(op);
    inBackground(
        operation,
        [](Operation& op) {
            op.restored = SessionPersistence::restore(op.transport(), op.actions->tapeSlots(),
                                                      *op.restoreFolder)
                              .complete();
        },
        &SessionSnapshots::afterRestore);
}

void SessionSnapshots::afterRestore(const std::shared_ptr<Operation>& operation) {
    Operation& op = *operation;
    if (op.restored) {
        op.success = true;
        return finish(operation);
    }
    const std::optional<SessionSnapshot>& saved = *op.saved;
    if (!saved) {
        status_ = std::string(kRestoreFailed);
        return finish(operation);
    }
    clearLooper(op);
    inBackground(
        operation,
        [folder = folderOf(saved->id)](Operation& op) {
            op.rolledBack =
                SessionPersistence::restore(op.transport(), op.actions->tapeSlots(), folder)
                    .complete();
        },
        &SessionSnapshots::afterRollback);
}

void SessionSnapshots::afterRollback(const std::shared_ptr<Operation>& operation) {
    operation->rollbackFailed = !operation->rolledBack;
    status_ = std::string(operation->rolledBack ? kRestoreFailedKept : kRestoreFailedSaved);
    finish(operation);
}

// A new session or a restore that succeeded leaves the looper stopped;
// anything else carries on as the performer left it.
void SessionSnapshots::finish(const std::shared_ptr<Operation>& operation) {
    const Operation& op = *operation;
    {
        TransportState& transport = op.transport();
        std::lock_guard lock(transport);
        transport.sessionOperation = false;
        if (!op.success || (!op.newSession && !op.restoreFolder)) {
            transport.isPlaying = op.wasPlaying;
            transport.isRecording = op.wasRecording;
        }
    }
    inBackground(
        operation, [](Operation& op) { op.engine->start(); }, &SessionSnapshots::conclude);
}

void SessionSnapshots::conclude(const std::shared_ptr<Operation>& operation) {
    const Operation& op = *operation;
    if (op.success) {
        const std::optional<SessionSnapshot>& saved = *op.saved;
        if (op.newSession) {
            markCurrent(std::nullopt);
            status_ = std::string(op.restoring ? kRestored : kNewSession);
        } else if (op.restoring) {
            markCurrent(op.restoring->id);
            status_ = std::string(kRestored);
        } else if (saved) {
            markCurrent(saved->id);
            status_ = std::string(kSnapshotSaved);
        } else {
            status_ = std::string(kNothingRecorded);
        }
    } else if (!op.saved) {
        status_ = std::string(kSessionKept) + op.saved.error();
    } else if (op.rollbackFailed) {
        // One restore of the current snapshot brings the saved session back.
        markCurrent((*op.saved)->id);
    }
    busy_ = false;
}

// Every command, the clear included, is refused while the flag is set.
void SessionSnapshots::clearLooper(const Operation& operation) {
    setSessionOperation(operation.transport(), false);
    operation.actions->clearAll();
    setSessionOperation(operation.transport(), true);
}

} // namespace kr
