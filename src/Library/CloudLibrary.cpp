/*
 * Finds the synced clips below a folder tree on a background thread and publishes them as one list
 * on the main queue. scan() hands collect() to the background, collect() runs scanNimbra or
 * scanGeneric on the sources with one shared Walk, and publish() merges the result with the state
 * held on the main thread. download() works on its own thread and reports back by clip id, because
 * a scan may have replaced the list meanwhile. Both reach the library through a weak pointer
 * locked on the main queue, so late results find it gone.
 */
#include "Library/CloudLibrary.h"

#include "Library/NimbraIndex.h"
#include "Library/WalkedFolders.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/ReadFile.h"
#include "Platform/Network/CloudDownload.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Text/Utf8.h"
#include "Platform/Time/LocalTime.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>
#include <unordered_set>
#include <utility>

namespace kr {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPlaceholderSuffix = ".icloud";
constexpr int kMaxWalkDepth = 4;

bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Notes a folder or entry the walk could not read; a missing folder is no fault.
void passOver(CloudLibrary::Found& found, const fs::path& path, const std::error_code& error) {
    if (error == std::errc::no_such_file_or_directory) return;
    found.passedOver.push_back("library: passed over " + repairUtf8(path.string()) + ": " +
                               error.message());
}

// The names directly in a folder, in listing order but links last, so that a
// folder reached both ways is walked under its own name; none when it cannot
// be listed.
std::vector<std::string> entryNames(const fs::path& folder, CloudLibrary::Found& found) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    // A failure part-way ends the loop but keeps the entries read so far, and the folder is noted
    // once.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error) passOver(found, folder, error);
    std::ranges::stable_partition(entries, [](const fs::directory_entry& entry) {
        std::error_code unknown;
        return !entry.is_symlink(unknown);
    });
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries)
        names.push_back(entry.path().filename().string());
    return names;
}

// Each search resumes at the cut, not before it, so text joined by a cut is not looked at again:
// taking "ab" out of "aabb" leaves "ab". The piece must not be empty, or the search would never
// end.
void eraseAll(std::string& text, std::string_view piece) {
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
        text.erase(at, piece.size());
}

std::string lowered(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An index id names a file beside the index; one that leaves the folder names none.
bool namesFileInFolder(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

// Takes the first that is present of the item's own name, its place, its local creation time (like
// "Mar 5 14:07") and its id; a name that is present but empty still wins.
std::string nimbraTitle(const NimbraItem& item) {
    if (item.customName) return *item.customName;
    if (item.placeName) return *item.placeName;
    if (item.createdAt)
        return localTimeText(std::chrono::system_clock::to_time_t(*item.createdAt), "%b %-d %H:%M");
    return item.id;
}

// The audio file or its hidden placeholder must exist, for id 7 "7.wav" or ".7.wav.icloud"; an
// index entry with neither gives no clip. The url names the audio file in both cases, since that
// is what download() waits for.
std::optional<CloudClip> nimbraClip(const NimbraItem& item, const fs::path& recordings) {
    if (!namesFileInFolder(item.id)) return std::nullopt;
    const fs::path audio = recordings / (item.id + ".wav");
    const bool local = fileExists(audio);
    if (!local && !fileExists(recordings / ("." + item.id + ".wav.icloud"))) return std::nullopt;
    return CloudClip{.id = "nimbra/" + item.id,
                     .title = nimbraTitle(item),
                     .app = "nimbra",
                     .createdAt = item.createdAt,
                     .durationSec = item.durationSeconds,
                     .waveform = item.waveform.value_or(std::vector<float>{}),
                     .url = audio,
                     .isDownloaded = local};
}

// Without a time the clip is undated and sorts last. For an evicted file this is the placeholder's
// time.
std::optional<CloudLibrary::Time> modificationTime(const fs::directory_entry& entry) {
    std::error_code error;
    const auto written = entry.last_write_time(error);
    if (error) return std::nullopt;
    return std::chrono::time_point_cast<CloudLibrary::Time::duration>(
        std::chrono::file_clock::to_sys(written));
}

// A walked entry as a clip, when it is one.
std::optional<CloudClip> walkedClip(const fs::directory_entry& entry, const std::string& app,
                                    std::span<const std::string_view> exts,
                                    CloudLibrary::Found& found) {
    std::error_code error;
    // A folder named like an audio file is no clip; placeholders are files too.
    if (!entry.is_regular_file(error)) {
        // A link that leads round in a circle, for one.
        if (error) passOver(found, entry.path(), error);
        return std::nullopt;
    }
    std::string name = entry.path().filename().string();
    fs::path target = entry.path();
    const bool evicted = startsWith(name, ".") && endsWith(name, kPlaceholderSuffix);
    if (evicted) {
        // ".take.wav.icloud" has 16 characters: less the suffix's 7 and the leading dot, 8 are
        // kept, "take.wav". The bare name ".icloud" also counts as evicted, and without the guard
        // its length would wrap round; with it the name becomes empty and is refused for want of
        // an extension.
        const size_t kept = name.size() > kPlaceholderSuffix.size() + 1
                                ? name.size() - kPlaceholderSuffix.size() - 1
                                : 0;
        name = name.substr(1, kept);
        target = entry.path().parent_path() / name;
    }
    const fs::path named(name);
    const std::string ext = lowered(named.extension().string());
    // The empty test must come first, since substr(1) throws on an empty view.
    if (ext.empty() || std::ranges::find(exts, std::string_view(ext).substr(1)) == exts.end())
        return std::nullopt;
    // The real file is an entry of its own in the walk, so its leftover placeholder would list the
    // same id twice.
    if (evicted && fileExists(target)) return std::nullopt;
    // The id is built from the audio file's path, not the placeholder's, so it stays the same when
    // the file is evicted or comes back, and marks can be carried over.
    return CloudClip{.id = app + "/" + target.string(),
                     .title = repairUtf8(named.stem().string()),
                     .app = app,
                     .createdAt = modificationTime(entry),
                     .url = target,
                     .isDownloaded = !evicted};
}

// A folder the walk goes into: a real one, not a link, so that no walk runs in a circle.
bool isFolder(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory;
}

void logLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

void onThreadOfItsOwn(std::function<void()> work) {
    std::thread(std::move(work)).detach();
}

} // namespace

// Half a second between checks, at 120 checks, gives a download about a minute.
CloudLibrary::CloudLibrary()
    : CloudLibrary(Polling{.fileExists = fileExists, .pause = [] {
                               std::this_thread::sleep_for(std::chrono::milliseconds(500));
                           }}) {
}

CloudLibrary::CloudLibrary(Polling polling, Scanning scanning)
    : polling_(std::move(polling)), scanner_(std::move(scanning)) {
    if (!scanner_.background) scanner_.background = onThreadOfItsOwn;
    if (!scanner_.log) scanner_.log = logLine;
}

// A walk tests the flag and posts under the same lock, so this waits for a post in progress and
// none follows afterwards. A result already posted finds the weak pointer expired.
CloudLibrary::~CloudLibrary() {
    const std::lock_guard lock(cancelled_->handOver);
    cancelled_->set = true;
}

void CloudLibrary::scan() {
    if (scanning_) {
        rescanAsked_ = true;
        return;
    }
    scanning_ = true;
    scanner_.background([mobile = paths::mobileDocumentsDirectory(), cancelled = cancelled_,
                         queue = &MainQueue::main(), library = std::weak_ptr(self_)] {
        Found found = collect(mobile, cancelled->set);
        const std::lock_guard lock(cancelled->handOver);
        if (cancelled->set) return;
        queue->post([library, found = std::move(found)]() mutable {
            if (const auto alive = library.lock()) alive->publish(std::move(found));
        });
    });
}

void CloudLibrary::publish(Found found) {
    for (const std::string& line : found.passedOver)
        if (logged_.insert(line).second) scanner_.log(line);
    // A walk knows nothing of downloads in progress, so their marks are carried over by id; a clip
    // whose file has arrived by now loses its mark.
    std::unordered_set<std::string> downloading;
    for (const CloudClip& clip : clips_.get())
        if (clip.downloading) downloading.insert(clip.id);
    for (CloudClip& clip : found.clips)
        clip.downloading = !clip.isDownloaded && downloading.contains(clip.id);
    clips_.set(std::move(found.clips));
    lastScan_.set(std::chrono::system_clock::now());
    // Cleared before the follow-up, because scan() would otherwise only note the request again and
    // no scan would start.
    scanning_ = false;
    if (std::exchange(rescanAsked_, false)) scan();
}

struct CloudLibrary::Walk {
    Found found;
    WalkedFolders folders;
    const std::atomic<bool>& cancelled;
};

CloudLibrary::Found CloudLibrary::collect(const fs::path& mobile,
                                          const std::atomic<bool>& cancelled) {
    Found found;
    std::vector<std::string> containers;
    for (std::string& name : entryNames(mobile, found))
        if (startsWith(name, kContainerPrefix)) containers.push_back(std::move(name));
    const fs::path drive = mobile / "com~apple~CloudDocs/korvalin";
    std::vector<fs::path> roots{drive};
    for (const std::string& name : containers)
        roots.push_back(mobile / name);
    Walk walk{std::move(found), WalkedFolders(roots), cancelled};

    for (const std::string& name : containers) {
        // The path below uses the raw name so that the folder opens; only the label is repaired
        // and stripped, so "iCloud~net~korvalin~nimbra-ios" becomes "nimbra".
        std::string app = repairUtf8(name);
        eraseAll(app, kContainerPrefix);
        eraseAll(app, "-ios");
        const fs::path root = mobile / name;
        if (app == "nimbra")
            scanNimbra(root, walk);
        else
            scanGeneric(root / "Documents", app, audioExts, walk);
    }
    std::vector<std::string_view> driveExts(audioExts.begin(), audioExts.end());
    driveExts.insert(driveExts.end(), movieExts.begin(), movieExts.end());
    for (const std::string& name : entryNames(drive, walk.found)) {
        std::error_code error;
        if (startsWith(name, ".") || !fs::is_directory(drive / name, error)) continue;
        scanGeneric(drive / name, repairUtf8(name), driveExts, walk);
    }
    // Clips dated 10:00, undated and 12:00 come out as 12:00, 10:00, undated; equal times keep the
    // order in which they were found.
    std::ranges::stable_sort(walk.found.clips, [](const CloudClip& a, const CloudClip& b) {
        return a.createdAt.has_value() && (!b.createdAt || *a.createdAt > *b.createdAt);
    });
    return std::move(walk.found);
}

void CloudLibrary::scanNimbra(const fs::path& root, Walk& walk) {
    const fs::path recordings = root / "Documents/Recordings";
    const auto text = readWholeFile(recordings / "index.json");
    const auto items = text ? decodeNimbraIndex(*text) : std::nullopt;
    // Only an index that cannot be read or decoded falls back to the walk; one that decodes to an
    // empty list gives no clips.
    if (!items) {
        scanGeneric(root / "Documents", "nimbra", audioExts, walk);
        return;
    }
    for (const NimbraItem& item : *items)
        if (auto clip = nimbraClip(item, recordings)) walk.found.clips.push_back(std::move(*clip));
}

void CloudLibrary::scanGeneric(const fs::path& dir, const std::string& app,
                               std::span<const std::string_view> exts, Walk& walk) {
    Found& found = walk.found;
    std::error_code error;
    if (!walk.folders.enter(dir, error)) {
        if (error) passOver(found, dir, error);
        return;
    }
    // The folders open at each depth: memory follows the depth, not the files.
    std::vector<fs::directory_iterator> open;
    open.emplace_back(dir, error);
    if (error) {
        passOver(found, dir, error);
        return;
    }
    // Walks depth first over a stack of open folders, reading from the last. Each round takes at
    // most one entry, so a cancel is noticed before the next.
    while (!open.empty() && !walk.cancelled.load(std::memory_order_relaxed)) {
        fs::directory_iterator& it = open.back();
        if (it == fs::directory_iterator()) {
            open.pop_back();
            continue;
        }
        // Entry and depth are taken before the iterator moves on and the stack grows: the entry is
        // a copy, and the push_back below may move the vector's elements, after which the
        // reference "it" must not be used.
        const fs::directory_entry entry = *it;
        const auto depth = std::ssize(open);
        // A listing that fails is set to its end, so that its folder is closed once it is on top
        // again; the entry already taken is still handled.
        if (it.increment(error); error) {
            passOver(found, entry.path().parent_path(), error);
            it = fs::directory_iterator();
        }
        if (isFolder(entry)) {
            // The entries of dir itself are at depth 1. In a/b/c/d/take.wav, c is opened from
            // depth 3 and d is refused at depth 4, while files lying directly in c are still
            // listed.
            if (depth >= kMaxWalkDepth) continue;
            if (!walk.folders.enter(entry.path(), error)) {
                if (error) passOver(found, entry.path(), error);
                continue;
            }
            fs::directory_iterator inside(entry.path(), error);
            if (error)
                passOver(found, entry.path(), error);
            else
                open.push_back(std::move(inside));
        } else if (auto clip = walkedClip(entry, app, exts, found)) {
            found.clips.push_back(std::move(*clip));
        }
    }
}

void CloudLibrary::download(const CloudClip& clip, std::function<void(bool)> completion) {
    setDownloading(clip.id, true);
    std::thread([library = std::weak_ptr(self_), id = clip.id, url = clip.url, polling = polling_,
                 completion = std::move(completion)]() mutable {
        if (!requestCloudDownload(url)) runCloudDownloadTool(url);
        bool arrived = false;
        for (int poll = 0; poll < kDownloadPolls && !arrived; ++poll) {
            arrived = polling.fileExists(url);
            if (!arrived) polling.pause();
        }
        MainQueue::main().post([library, id, arrived, completion = std::move(completion)] {
            // The clip's state is settled before completion runs, so the callback finds the list
            // updated.
            if (auto alive = library.lock()) {
                alive->setDownloading(id, false);
                alive->markDownloaded(id, arrived);
            }
            if (completion) completion(arrived);
        });
    }).detach();
}

// An unknown id, as after a rescan that no longer lists the clip, changes nothing and mutate is
// not called. The position goes in as an index because the iterator found gives only const access.
template <class Change> void CloudLibrary::changeClip(const std::string& id, Change change) {
    const auto& list = clips_.get();
    const auto found = std::ranges::find(list, id, &CloudClip::id);
    if (found == list.end()) return;
    const auto index = static_cast<size_t>(found - list.begin());
    clips_.mutate([&](std::vector<CloudClip>& clips) { change(clips[index]); });
}

void CloudLibrary::setDownloading(const std::string& id, bool downloading) {
    changeClip(id, [downloading](CloudClip& clip) { clip.downloading = downloading; });
}

void CloudLibrary::markDownloaded(const std::string& id, bool downloaded) {
    changeClip(id, [downloaded](CloudClip& clip) { clip.isDownloaded = downloaded; });
}

} // namespace kr
