/*
 * Takes an export through three stages: a file panel asks for the target, the export queue writes,
 * and the main queue ends the hold and reports the outcome. Both kinds of export meet in
 * exportInBackground, which raises the shared hold count before it queues the work.
 */
#include "State/TapeExports.h"

#include "Platform/Queues/MainQueue.h"
#include "Platform/Time/LocalTime.h"
#include "State/Actions.h"
#include "State/FilePanels.h"

#include <cstdio>
#include <ctime>

namespace kr {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionFolderMessage = "Choose a folder to export the session into";

// The moment an export runs, naming its files: "2024-03-05_142233".
std::string exportStamp() {
    return localTimeText(std::time(nullptr), "%Y-%m-%d_%H%M%S");
}

} // namespace

TapeHold TapeExports::holdTapes() {
    ++*tapeHolds_;
    // The pointer is null, yet the shared pointer still runs its deleter when the last copy goes,
    // so each hold lowers the count exactly once.
    return TapeHold(std::shared_ptr<void>(nullptr, [holds = tapeHolds_](void*) { --*holds; }));
}

void TapeExports::exportFile(const ExportRegion& region, float playVol,
                             std::shared_ptr<TapeBuffer> tape, bool use16Bit) {
    std::weak_ptr<TapeExports*> weak = self_;
    actions_.links().filePanels->saveWAVFile(
        "Korvalin-" + exportStamp() + ".wav", [=](std::optional<fs::path> chosen) {
            auto self = weak.lock();
            // A cancelled panel, or exports destroyed while it was open, ends the command with
            // nothing written.
            if (!self || !chosen) return;
            (*self)->exportInBackground(
                [=] { return region.write(*tape, playVol, use16Bit, *chosen); }, nullptr);
        });
}

void TapeExports::exportSession(SessionExport job, std::vector<int64_t> sides,
                                std::string watchFolder) {
    // Stamped before the panel opens, so the name carries the time of the command, not of the
    // answer.
    job.stamp = exportStamp();
    std::weak_ptr<TapeExports*> weak = self_;
    actions_.links().filePanels->chooseFolder(
        kSessionFolderMessage, [=](std::optional<fs::path> chosen) mutable {
            auto self = weak.lock();
            if (!self || !chosen) return;
            TapeExports& exports = **self;
            Actions& actions = exports.actions_;
            // The tapes of the tracks as they are now, each on the side noted.
            job.parent = *chosen;
            for (size_t track = 0; track < sides.size(); ++track) {
                // With a slot capacity of 8, track 2 on side 1 is slot 1 * 8 + 2 = 10.
                const int64_t slot =
                    sides[track] * actions.slotCapacity() + static_cast<int64_t>(track);
                job.tracks.push_back({sides[track], actions.tapeSlots().tape(slot)});
            }
            exports.exportInBackground(
                [job, watchFolder] {
                    // The copy follows only a successful write, and the result reported is that of
                    // the write alone.
                    if (!job.write()) return false;
                    if (!watchFolder.empty()) job.copyInto(watchFolder);
                    return true;
                },
                [folder = job.folder(), count = job.tracks.size()](bool written) {
                    if (written)
                        std::printf("Session exported: %s (%zu tracks)\n", folder.c_str(), count);
                });
        });
}

void TapeExports::exportInBackground(std::function<bool()> write,
                                     std::function<void(bool)> written) {
    // The hold is taken while posting, so the tapes already count as held when this job waits
    // behind an earlier one.
    exportQueue_.post(
        [hold = holdTapes(), write = std::move(write), written = std::move(written)]() mutable {
            const bool succeeded = write();
            // The hold travels on, so that it ends on the main thread.
            MainQueue::main().post([hold = std::move(hold), written, succeeded]() mutable {
                // Released before the callback, which therefore runs with this export's hold
                // ended; other holds may still be on.
                hold.release();
                if (written) written(succeeded);
            });
        });
}

} // namespace kr
