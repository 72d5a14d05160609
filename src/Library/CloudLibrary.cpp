#include "Library/CloudLibrary.h"

#include "Library/NimbraIndex.h"
#include "Platform/CloudDownload.h"
#include "Platform/LocalTime.h"
#include "Platform/MainQueue.h"
#include "Platform/Paths.h"
#include "Platform/ReadFile.h"

#include <algorithm>
#include <cctype>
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

// The names directly in a folder, in listing order; none when it cannot be listed.
std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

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

std::string nimbraTitle(const NimbraItem& item) {
    if (item.customName) return *item.customName;
    if (item.placeName) return *item.placeName;
    if (item.createdAt)
        return localTimeText(std::chrono::system_clock::to_time_t(*item.createdAt), "%b %-d %H:%M");
    return item.id;
}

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

std::optional<CloudLibrary::Time> modificationTime(const fs::directory_entry& entry) {
    std::error_code error;
    const auto written = entry.last_write_time(error);
    if (error) return std::nullopt;
    return std::chrono::time_point_cast<CloudLibrary::Time::duration>(
        std::chrono::file_clock::to_sys(written));
}

// A walked entry as a clip, when it is one.
std::optional<CloudClip> walkedClip(const fs::directory_entry& entry, const std::string& app,
                                    std::span<const std::string_view> exts) {
    std::error_code error;
    // A folder named like an audio file is no clip; placeholders are files too.
    if (!entry.is_regular_file(error)) return std::nullopt;
    std::string name = entry.path().filename().string();
    fs::path target = entry.path();
    const bool evicted = startsWith(name, ".") && endsWith(name, kPlaceholderSuffix);
    if (evicted) {
        const size_t kept = name.size() > kPlaceholderSuffix.size() + 1
                                ? name.size() - kPlaceholderSuffix.size() - 1
                                : 0;
        name = name.substr(1, kept);
        target = entry.path().parent_path() / name;
    }
    const fs::path named(name);
    const std::string ext = lowered(named.extension().string());
    if (ext.empty() || std::ranges::find(exts, std::string_view(ext).substr(1)) == exts.end())
        return std::nullopt;
    if (evicted && fileExists(target)) return std::nullopt;
    return CloudClip{.id = app + "/" + target.string(),
                     .title = named.stem().string(),
                     .app = app,
                     .createdAt = modificationTime(entry),
                     .url = target,
                     .isDownloaded = !evicted};
}

void append(std::vector<CloudClip>& clips, std::vector<CloudClip> more) {
    clips.insert(clips.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
}

} // namespace

CloudLibrary::CloudLibrary()
    : CloudLibrary(Polling{.fileExists = fileExists, .pause = [] {
                               std::this_thread::sleep_for(std::chrono::milliseconds(500));
                           }}) {
}

CloudLibrary::CloudLibrary(Polling polling) : polling_(std::move(polling)) {
}

void CloudLibrary::scan() {
    const fs::path mobile = paths::mobileDocumentsDirectory();
    std::vector<CloudClip> found;
    for (const std::string& name : entryNames(mobile)) {
        if (!startsWith(name, kContainerPrefix)) continue;
        std::string app = name;
        eraseAll(app, kContainerPrefix);
        eraseAll(app, "-ios");
        const fs::path root = mobile / name;
        append(found, app == "nimbra" ? scanNimbra(root)
                                      : scanGeneric(root / "Documents", app, audioExts));
    }
    std::vector<std::string_view> driveExts(audioExts.begin(), audioExts.end());
    driveExts.insert(driveExts.end(), movieExts.begin(), movieExts.end());
    const fs::path drive = mobile / "com~apple~CloudDocs/korvalin";
    for (const std::string& name : entryNames(drive)) {
        std::error_code error;
        if (startsWith(name, ".") || !fs::is_directory(drive / name, error)) continue;
        append(found, scanGeneric(drive / name, name, driveExts));
    }
    std::ranges::stable_sort(found, [](const CloudClip& a, const CloudClip& b) {
        return a.createdAt.has_value() && (!b.createdAt || *a.createdAt > *b.createdAt);
    });
    std::unordered_set<std::string> downloading;
    for (const CloudClip& clip : clips_.get())
        if (clip.downloading) downloading.insert(clip.id);
    for (CloudClip& clip : found)
        clip.downloading = !clip.isDownloaded && downloading.contains(clip.id);
    clips_.set(std::move(found));
    lastScan_.set(std::chrono::system_clock::now());
}

std::vector<CloudClip> CloudLibrary::scanNimbra(const fs::path& root) {
    const fs::path recordings = root / "Documents/Recordings";
    const auto text = readWholeFile(recordings / "index.json");
    const auto items = text ? decodeNimbraIndex(*text) : std::nullopt;
    if (!items) return scanGeneric(root / "Documents", "nimbra", audioExts);
    std::vector<CloudClip> clips;
    for (const NimbraItem& item : *items)
        if (auto clip = nimbraClip(item, recordings)) clips.push_back(std::move(*clip));
    return clips;
}

std::vector<CloudClip> CloudLibrary::scanGeneric(const fs::path& dir, const std::string& app,
                                                 std::span<const std::string_view> exts) {
    std::vector<CloudClip> clips;
    std::error_code error;
    fs::recursive_directory_iterator it(dir, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (it.depth() + 1 > kMaxWalkDepth) {
            it.disable_recursion_pending();
            continue;
        }
        if (auto clip = walkedClip(*it, app, exts)) clips.push_back(std::move(*clip));
    }
    return clips;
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
            if (auto alive = library.lock()) {
                alive->setDownloading(id, false);
                alive->markDownloaded(id, arrived);
            }
            if (completion) completion(arrived);
        });
    }).detach();
}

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
