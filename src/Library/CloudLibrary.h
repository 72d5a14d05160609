#pragma once

#include "Library/CloudClip.h"
#include "Platform/Queues/Observable.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kr {

// The synced clips of the shared library, newest first: the maker's app
// containers and the cloud drive's "korvalin" folder under
// ~/Library/Mobile Documents, read as plain folders; nothing is written there.
// Creating it does not scan. Main thread only; the walks run off it.
class CloudLibrary {
public:
    using Time = std::chrono::system_clock::time_point;

    // How a download waits for its file; tests replace both.
    struct Polling {
        std::function<bool(const std::filesystem::path&)> fileExists;
        std::function<void()> pause;
    };
    // Where a scan's walk runs and where it names what it passed over. By
    // default a thread of its own that nobody waits for, and standard error.
    struct Scanning {
        std::function<void(std::function<void()>)> background;
        std::function<void(const std::string&)> log;
    };
    // What one walk of the sources gave.
    struct Found {
        std::vector<CloudClip> clips;
        // One line for each folder or entry that could not be read.
        std::vector<std::string> passedOver;
    };

    static constexpr std::array<std::string_view, 7> audioExts{"wav", "aif",  "aiff", "mp3",
                                                               "m4a", "flac", "caf"};
    static constexpr std::array<std::string_view, 3> movieExts{"mov", "mp4", "m4v"};
    // The folder names of the maker's app containers begin with this.
    static constexpr std::string_view kContainerPrefix = "iCloud~net~korvalin~";
    static constexpr int kDownloadPolls = 120;

    CloudLibrary();
    explicit CloudLibrary(Polling polling, Scanning scanning = {});
    ~CloudLibrary();
    CloudLibrary(const CloudLibrary&) = delete;
    CloudLibrary& operator=(const CloudLibrary&) = delete;

    const Observable<std::vector<CloudClip>>& clips() const { return clips_; }
    const Observable<std::optional<Time>>& lastScan() const { return lastScan_; }

    // Lists every source again off the main thread and sorts newest first
    // (undated last); back on the main queue keeps the downloading marks of
    // clips still missing and publishes the whole list in one step. A scan
    // asked for while one runs follows it; one still running when the library
    // goes is abandoned at its next entry.
    void scan();
    bool isScanning() const { return scanning_; }

    // Marks the clip downloading and brings its file down on a thread of its
    // own; on the main queue clears the mark, stores the result and calls
    // `completion` with it, the last also when the library is gone by then.
    void download(const CloudClip& clip, std::function<void(bool)> completion = {});

    // The first clip with the id, when there is one.
    void setDownloading(const std::string& id, bool downloading);
    void markDownloaded(const std::string& id, bool downloaded);

    // Every source below `mobile`, newest first; it keeps what it has and
    // stops once `cancelled` is set. Any thread.
    static Found collect(const std::filesystem::path& mobile, const std::atomic<bool>& cancelled);

private:
    // One scan's walk: what it found so far and the folders it went into.
    struct Walk;

    // The clips of a nimbra container: its recordings index, or a walk of its
    // "Documents" when the index cannot be read.
    static void scanNimbra(const std::filesystem::path& root, Walk& walk);
    // The files with one of `exts` from one to four levels below `dir`, and
    // the placeholders of evicted ones. Folders that cannot be read and
    // entries that cannot be looked at are passed over and noted; links to
    // folders inside are not followed, and no folder is walked twice. A name
    // that is not UTF-8 is listed with U+FFFD for its bad bytes in the title,
    // as Qt shows it, and keeps its own bytes in `url`.
    static void scanGeneric(const std::filesystem::path& dir, const std::string& app,
                            std::span<const std::string_view> exts, Walk& walk);
    template <class Change> void changeClip(const std::string& id, Change change);
    void publish(Found found);

    Polling polling_;
    Scanning scanner_;
    bool scanning_ = false;
    bool rescanAsked_ = false;
    // Shared with the walks under way: set when the library goes, so that a
    // walk stops, under the lock a walk holds while it hands its list over.
    struct Cancelled {
        std::mutex handOver;
        std::atomic<bool> set{false};
    };
    std::shared_ptr<Cancelled> cancelled_ = std::make_shared<Cancelled>();
    // What the log has named already: each once.
    std::unordered_set<std::string> logged_;
    Observable<std::vector<CloudClip>> clips_;
    Observable<std::optional<Time>> lastScan_;
    // Expires with the library, so a download that ends later leaves it alone.
    std::shared_ptr<CloudLibrary> self_{this, [](CloudLibrary*) {}};
};

} // namespace kr
