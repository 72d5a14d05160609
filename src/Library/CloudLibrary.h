#pragma once

#include "Library/CloudClip.h"
#include "Platform/Observable.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// The synced clips of the shared library, newest first: the maker's app
// containers and the cloud drive's "korvalin" folder under
// ~/Library/Mobile Documents, read as plain folders; nothing is written there.
// Creating it does not scan. Main thread only.
class CloudLibrary {
public:
    using Time = std::chrono::system_clock::time_point;

    // How a download waits for its file; tests replace both.
    struct Polling {
        std::function<bool(const std::filesystem::path&)> fileExists;
        std::function<void()> pause;
    };

    static constexpr std::array<std::string_view, 7> audioExts{"wav", "aif",  "aiff", "mp3",
                                                               "m4a", "flac", "caf"};
    static constexpr std::array<std::string_view, 3> movieExts{"mov", "mp4", "m4v"};
    // The folder names of the maker's app containers begin with this.
    static constexpr std::string_view kContainerPrefix = "iCloud~net~korvalin~";
    static constexpr int kDownloadPolls = 120;

    CloudLibrary();
    explicit CloudLibrary(Polling polling);
    CloudLibrary(const CloudLibrary&) = delete;
    CloudLibrary& operator=(const CloudLibrary&) = delete;

    const Observable<std::vector<CloudClip>>& clips() const { return clips_; }
    const Observable<std::optional<Time>>& lastScan() const { return lastScan_; }

    // Lists every source again, sorts newest first (undated last), keeps the
    // downloading marks of clips still missing, then publishes.
    void scan();

    // Marks the clip downloading and brings its file down on a thread of its
    // own; on the main queue clears the mark, stores the result and calls
    // `completion` with it, the last also when the library is gone by then.
    void download(const CloudClip& clip, std::function<void(bool)> completion = {});

    // The first clip with the id, when there is one.
    void setDownloading(const std::string& id, bool downloading);
    void markDownloaded(const std::string& id, bool downloaded);

    // The clips of a nimbra container: its recordings index, or a walk of its
    // "Documents" when the index cannot be read.
    static std::vector<CloudClip> scanNimbra(const std::filesystem::path& root);
    // The files with one of `exts` from one to four levels below `dir`, and
    // the placeholders of evicted ones.
    static std::vector<CloudClip> scanGeneric(const std::filesystem::path& dir,
                                              const std::string& app,
                                              std::span<const std::string_view> exts);

private:
    template <class Change> void changeClip(const std::string& id, Change change);

    Polling polling_;
    Observable<std::vector<CloudClip>> clips_;
    Observable<std::optional<Time>> lastScan_;
    // Expires with the library, so a download that ends later leaves it alone.
    std::shared_ptr<CloudLibrary> self_{this, [](CloudLibrary*) {}};
};

} // namespace kr
