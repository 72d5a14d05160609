#pragma once

#include "Platform/Queues/SerialQueue.h"
#include "State/ExportRegion.h"
#include "State/SessionExport.h"
#include "State/TapeHold.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kr {

class Actions;
class TapeBuffer;

// The controller's exports that write in the background: each asks where with
// the controller's file panels, then writes on an export queue of its own
// from the tapes as they are when the user confirms, holding the tapes until
// the writing ends. The controller notes the transport before it asks; a
// missing panel or an empty region is its check. Main thread only.
class TapeExports {
public:
    explicit TapeExports(Actions& actions) : actions_(actions) {}
    TapeExports(const TapeExports&) = delete;
    TapeExports& operator=(const TapeExports&) = delete;

    // While a hold is on, the commands that would write a tape are refused.
    TapeHold holdTapes();
    bool tapesHeld() const { return tapeHolds_->load() > 0; }

    // The region of the tape, at playVol, as one WAV file.
    void exportFile(const ExportRegion& region, float playVol, std::shared_ptr<TapeBuffer> tape,
                    bool use16Bit);
    // The job with one track per side noted (index = track), into a folder the
    // user chooses, then copied into the watch folder unless it is empty.
    void exportSession(SessionExport job, std::vector<int64_t> sides, std::string watchFolder);

private:
    // Runs `write` on the export queue with the tapes held. Back on the main
    // thread the hold ends and `written`, when given, learns whether it succeeded.
    void exportInBackground(std::function<bool()> write, std::function<void(bool)> written);

    Actions& actions_;
    // Shared with the holds, which may outlive the exports.
    std::shared_ptr<std::atomic<int64_t>> tapeHolds_ = std::make_shared<std::atomic<int64_t>>(0);
    // A panel's answer and a finished export come back later on the main
    // thread and find the exports through this; it expires with them.
    std::shared_ptr<TapeExports*> self_ = std::make_shared<TapeExports*>(this);
    // Last, so that its thread stops before the fields its work uses go away.
    SerialQueue exportQueue_{"app.korvalin.export"};
};

} // namespace kr
