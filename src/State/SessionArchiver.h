#pragma once

#include "Platform/Queues/CancelToken.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/Observable.h"
#include "Platform/Queues/SerialQueue.h"
#include "Platform/Queues/Subscription.h"
#include "State/KorvalinConfig.h"
#include "State/TapeHold.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kr {

class Actions;

// Files the finished performance away and clears the looper for the next one:
// stops the transport, then writes one folder per session (a mix of what was
// heard, one WAV stem per recorded tape side and a "session.json" manifest)
// in the background while the phase shows the progress. On success the looper
// is cleared; on failure it stays as it was. Main thread.
class SessionArchiver {
public:
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    // Files finished of the files in all (the stems, the mix and the manifest).
    struct Saving {
        int64_t done = 0;
        int64_t total = 0;
        bool operator==(const Saving&) const = default;
    };
    // The new folder's name in capitals.
    struct Saved {
        std::string name;
        bool operator==(const Saved&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    using Phase = std::variant<Idle, Saving, Saved, Failed>;

    static constexpr std::string_view kNothingRecorded = "NOTHING RECORDED YET";
    static constexpr std::string_view kSaveFailed = "SAVE FAILED — SESSION KEPT";
    static constexpr std::string_view kExportInProgress = TapeHold::kRefusalText;

    // Progress and the returns to idle run on mainQueue, which outlives the
    // archiver. The export format comes from "config.json" in configFolder.
    explicit SessionArchiver(MainQueue& mainQueue, std::filesystem::path configFolder =
                                                       KorvalinConfig::bundleResourceDir());
    // Waits for an export in progress; the looper then stays as it is.
    ~SessionArchiver() = default;
    SessionArchiver(const SessionArchiver&) = delete;
    SessionArchiver& operator=(const SessionArchiver&) = delete;

    // Rescans the library after a successful save; none while the library is absent.
    std::function<void()> rescanLibrary;
    // When set, archive folders are made here instead of in sessionsDir().
    std::optional<std::filesystem::path> dirOverride;
    // The time that names a new archive folder.
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };

    // Stops the transport and starts the export of every recorded tape side;
    // returns at once. Does nothing while an archive or a session operation
    // runs, and shows kExportInProgress while another export holds the tapes.
    // The controller outlives the export it starts.
    void saveAndStartNew(Actions& actions);

    const Phase& phase() const { return phase_.get(); }
    [[nodiscard]] Subscription subscribePhase(Observable<Phase>::Handler handler) {
        return phase_.subscribe(std::move(handler));
    }

    // The library folder: "korvalin/sessions" in the cloud drive when the cloud
    // drive folder exists, else "Korvalin/Sessions" in the Music folder. Not created here.
    static std::filesystem::path sessionsDir();

private:
    struct Job;

    std::optional<Job> snapshot(Actions& actions);
    // Background: writes the job's folder, reporting each file finished.
    static bool write(const Job& job, const std::function<void(int64_t)>& progress);
    void applyProgress(int64_t done);
    void finish(Actions& actions, const std::string& folderName, bool written);
    // Shows a phase, then returns to idle after `seconds` unless something
    // newer is shown or a save starts first.
    void show(Phase phase, double seconds);

    MainQueue& mainQueue_;
    const std::filesystem::path configFolder_;
    // Starts Idle, the variant's first alternative. Not phase_{Idle{}}: GCC 12 at -O2
    // then warns of an uninitialised Saving in the moved temporary.
    Observable<Phase> phase_;
    CancelToken clearTask_;
    // Work posted to the main queue finds the archiver through this; it
    // expires when the archiver goes.
    std::shared_ptr<SessionArchiver*> self_ = std::make_shared<SessionArchiver*>(this);
    // Last, so that an export in progress ends before the fields go away.
    SerialQueue exportQueue_{"app.korvalin.session-archive"};
};

} // namespace kr
