#include "Library/SessionSnapshots.h"

#include "Audio/Dsp.h"
#include "Audio/TapeBuffer.h"
#include "Export/WAVExporter.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/ReadFile.h"
#include "Platform/Files/Trash.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/SerialQueue.h"
#include "Platform/Time/LocalTime.h"
#include "Platform/Time/ReferenceDate.h"
#include "State/Actions.h"
#include "State/JsonFields.h"
#include "State/KorvalinConfig.h"
#include "State/SessionApply.h"
#include "State/SessionFolder.h"
#include "State/SessionPersistence.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unicode/datefmt.h>
#include <unicode/unistr.h>
#include <unistd.h>

namespace kr {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kIndexName = "index.json";
constexpr std::string_view kCurrentName = "current.json";
constexpr std::string_view kPreviewName = "preview.wav";
constexpr std::string_view kSpectrumName = "fft-v1.json";
// A WAV header alone; a preview no larger holds no audio.
constexpr uintmax_t kWAVHeaderBytes = 44;
// Reads per waveform bin, at most (twice this when the step rounds down).
constexpr int64_t kReadsPerBin = 64;

// ---- index and current snapshot

std::optional<std::vector<SessionSnapshot>> decodeIndex(const std::string& text) {
    try {
        const Json document = Json::parse(text);
        if (!document.is_array()) return std::nullopt;
        return document.get<std::vector<SessionSnapshot>>();
    } catch (const jsonfields::FieldError&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::expected<std::string, std::string> encodeIndex(const std::vector<SessionSnapshot>& items) {
    try {
        const Json document = items;
        jsonfields::requireFinite(document);
        return document.dump();
    } catch (const jsonfields::FieldError& error) {
        return std::unexpected(std::string("cannot encode the snapshot index: ") + error.what());
    } catch (const Json::exception& error) {
        return std::unexpected("cannot encode the snapshot index: " +
                               jsonfields::libraryMessage(error));
    }
}

std::optional<UUID> decodeCurrent(const std::string& text) {
    const Json document = Json::parse(text, nullptr, false);
    if (!document.is_string()) return std::nullopt;
    return UUID::parse(document.get_ref<const Json::string_t&>());
}

// A file that cannot even be checked counts as there, so that it is kept.
bool mayExist(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error) || error;
}

// Copies an index that could not be read to a name of its own before it is
// replaced: the snapshots it lists are still on disk and can be found again.
std::expected<void, std::string> keepCopy(const fs::path& index) {
    if (!mayExist(index)) return {};
    const fs::path folder = index.parent_path();
    for (int number = 1;; ++number) {
// GCC 12 at -O3: a false -Wrestrict in std::string's operator+
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        const std::string suffix = number == 1 ? "" : " " + std::to_string(number);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        const fs::path copy = folder / ("index.unreadable" + suffix + ".json");
        std::error_code error;
        if (fs::copy_file(index, copy, fs::copy_options::none, error)) return {};
        if (error != std::errc::file_exists)
            return std::unexpected("cannot keep the unreadable " + index.string() + ": " +
                                   error.message());
    }
}

bool lists(const std::vector<SessionSnapshot>& items, const UUID& id) {
    return std::ranges::find(items, id, &SessionSnapshot::id) != items.end();
}

// ---- writing a snapshot

template <class T> T entry(const std::optional<std::vector<T>>& list, int64_t index, T absent) {
    if (!list || index >= static_cast<int64_t>(list->size())) return absent;
    return (*list)[static_cast<size_t>(index)];
}

// One past the last recorded frame of the session's longest tape; 0 when
// nothing is recorded.
int64_t largestRecordedEnd(const SessionState& state) {
    if (!state.writeEnds || state.writeEnds->empty()) return 0;
    return std::max<int64_t>(0, std::ranges::max(*state.writeEnds));
}

// The unmuted tracks' current sides over frames 0 ... end − 1, each with its
// volume and balance, summed without limiting. The tapes are read directly:
// the engine is stopped while a snapshot is written.
std::unique_ptr<TapeBuffer> previewMix(const SessionState& state, const TapeSlots& tapeSlots,
                                       int64_t slotCapacity, int64_t end) {
    // (end + 1) ÷ rate seconds gives at least `end` frames once the tape
    // multiplies by the rate and truncates.
    auto mix = std::make_unique<TapeBuffer>(state.sampleRate,
                                            static_cast<double>(end + 1) / state.sampleRate);
    float* out = mix->writableBuffer();
    const int64_t n = std::min(sessionTrackCount(state.trackCount), slotCapacity);
    for (int64_t track = 0; track < n; ++track) {
        if (entry(state.trackMuted, track, false)) continue;
        const int64_t side = entry<int64_t>(state.trackSide, track, 0) == 1 ? 1 : 0;
        const auto tape = tapeSlots.tape(side * slotCapacity + track);
        if (!tape) continue;
        const BalanceGains balance = balanceGains(entry(state.trackPans, track, 0.0f));
        const float volume = entry(state.trackVols, track, 1.0f);
        const float left = volume * balance.left;
        const float right = volume * balance.right;
        const float* in = tape->buffer();
        const int64_t frames = std::min({tape->length(), end, mix->length()});
        for (int64_t i = 0; i < frames; ++i) {
            out[2 * i] += left * in[2 * i];
            out[2 * i + 1] += right * in[2 * i + 1];
        }
    }
    return mix;
}

// The peak of each of the bins over frames 0 ... end − 1, read sparsely: at
// most about kReadsPerBin frames per bin whatever the length.
std::vector<float> waveformOf(const TapeBuffer& mix, int64_t end, float playVol) {
    constexpr int64_t bins = SessionSnapshot::kWaveformBins;
    std::vector<float> peaks(bins, 0.0f);
    for (int64_t b = 0; b < bins; ++b) {
        const int64_t start = b * end / bins;
        const int64_t stop = (b + 1) * end / bins;
        const int64_t hi = std::min(stop, mix.length());
        const int64_t step = std::max<int64_t>((stop - start) / kReadsPerBin, 1);
        float& peak = peaks[static_cast<size_t>(b)];
        for (int64_t i = start; i < hi; i += step) {
            peak = std::max({peak, std::fabs(playVol * mix.sample(2 * i)),
                             std::fabs(playVol * mix.sample(2 * i + 1))});
        }
    }
    return peaks;
}

// An abbreviated date and a short time in the user's locale and time zone.
std::string localDateAndTime(double secondsSinceReferenceDate) {
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    const double unixSeconds = secondsSinceReferenceDate + kReferenceDateUnixSeconds;
    // ICU without its locale data: an unlocalised date rather than none.
    if (!format) return localTimeText(static_cast<std::time_t>(unixSeconds), "%Y-%m-%d %H:%M");
    icu::UnicodeString text;
    format->format(unixSeconds * 1000.0, text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

// ---- validating a snapshot

std::string systemError(const fs::path& file, int error) {
    return file.string() + ": " + std::strerror(error);
}

// The record describes a session this looper can take: the same tapes, a track
// count it has room for, an extent for every slot within the tapes, and
// reference lists long enough for their flags.
bool fitsLooper(const SessionState& s, const TransportState& transport, int64_t slotCapacity) {
    const int64_t tapeLength = transport.tapeLength;
    const auto listsCover = [&](const auto& flags, const auto& starts, const auto& lengths) {
        if (!flags || !starts || !lengths) return true;
        const auto m = std::min(static_cast<int64_t>(flags->size()), *s.trackCount);
        return static_cast<int64_t>(starts->size()) >= m &&
               static_cast<int64_t>(lengths->size()) >= m;
    };
    return s.tapeLength == tapeLength && s.sampleRate == transport.sampleRate && s.trackCount &&
           *s.trackCount >= 1 && *s.trackCount <= slotCapacity && s.writeEnds &&
           static_cast<int64_t>(s.writeEnds->size()) == 2 * slotCapacity &&
           std::ranges::all_of(*s.writeEnds,
                               [&](int64_t end) { return end >= 0 && end <= tapeLength; }) &&
           (!s.activeTrack || (*s.activeTrack >= 0 && *s.activeTrack < *s.trackCount)) &&
           listsCover(s.trackRefOn, s.trackRefStart, s.trackRefLen) &&
           listsCover(s.trackRefOnB, s.trackRefStartB, s.trackRefLenB);
}

// Reads a whole file and throws the bytes away: a tape that cannot be read
// fails here rather than halfway through a restore.
std::expected<void, SessionSnapshotError> readThrough(const fs::path& file, uintmax_t expected,
                                                      std::vector<char>& chunk) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(SessionSnapshotError::unreadable(systemError(file, errno)));
    uintmax_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(SessionSnapshotError::unreadable(systemError(file, error)));
        }
        total += static_cast<uintmax_t>(n);
    }
    ::close(fd);
    // The file changed size under the check.
    if (total != expected) return std::unexpected(SessionSnapshotError::corruptFile());
    return {};
}

// A tape file is there (or may be missing), holds exactly one tape and reads whole.
std::expected<void, SessionSnapshotError> checkTapeFile(const fs::path& file, uintmax_t tapeBytes,
                                                        bool mayBeMissing,
                                                        std::vector<char>& chunk) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return std::unexpected(SessionSnapshotError::unreadable(systemError(file, errno)));
        if (mayBeMissing) return {};
        return std::unexpected(SessionSnapshotError::noSuchFile());
    }
    if (!S_ISREG(status.st_mode) || static_cast<uintmax_t>(status.st_size) != tapeBytes)
        return std::unexpected(SessionSnapshotError::corruptFile());
    return readThrough(file, tapeBytes, chunk);
}

// ---- spectra

std::optional<LibrarySpectrum> readCachedSpectrum(const fs::path& file) {
    const auto text = readWholeFile(file);
    if (!text) return std::nullopt;
    try {
        auto spectrum = Json::parse(*text).get<LibrarySpectrum>();
        if (spectrum.isUsable(SessionSnapshots::kSpectrumColumns, SessionSnapshots::kSpectrumBands))
            return spectrum;
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

// The snapshot's thumbnail: the cached one when it is sound, else analysed
// from the preview and cached (a cache that cannot be written is no loss).
std::optional<LibrarySpectrum> spectrumOf(const fs::path& folder) {
    if (auto cached = readCachedSpectrum(folder / kSpectrumName)) return cached;
    auto analysed =
        LibrarySpectrum::analyze(folder / kPreviewName, SessionSnapshots::kSpectrumColumns,
                                 SessionSnapshots::kSpectrumBands);
    if (!analysed) return std::nullopt;
    (void)writeFileAtomically(folder / kSpectrumName, Json(*analysed).dump());
    return std::move(*analysed);
}

SessionSnapshots::BackgroundRunner runnerOn(SerialQueue& queue) {
    return [&queue](std::function<void()> work) { queue.post(std::move(work)); };
}

} // namespace

SessionSnapshots::SessionSnapshots(std::optional<fs::path> directory, BackgroundRunner background)
    : directory_(directory ? std::move(*directory)
                           : KorvalinConfig::bundleResourceDir() / "Snapshots"),
      background_(std::move(background)), self_(std::make_shared<SessionSnapshots*>(this)) {
    if (background_) {
        operationQueue_ = background_;
    } else {
        ownBackground_ = std::make_unique<SerialQueue>("korvalin.snapshot-spectra");
        ownOperationQueue_ = std::make_unique<SerialQueue>("korvalin.snapshot-operation");
        background_ = runnerOn(*ownBackground_);
        operationQueue_ = runnerOn(*ownOperationQueue_);
    }

    try {
        readStore();
    } catch (const std::exception& error) { // out of memory on a hostile file
        std::printf("Warning: the snapshot store could not be read: %s\n", error.what());
        keepUnreadableIndex_ = mayExist(directory_ / kIndexName);
    }
}

void SessionSnapshots::readStore() {
    const fs::path index = directory_ / kIndexName;
    const auto indexText = readWholeFile(index);
    auto items = indexText ? decodeIndex(*indexText) : std::nullopt;
    if (items) {
        items_ = std::move(*items);
    } else {
        keepUnreadableIndex_ = mayExist(index);
    }

    const auto currentText = readWholeFile(directory_ / kCurrentName);
    const auto current = currentText ? decodeCurrent(*currentText) : std::nullopt;
    if (current && lists(items_.get(), *current)) currentID_ = current;
}

// Out of line: the serial queue's type is complete here.
SessionSnapshots::~SessionSnapshots() = default;

fs::path SessionSnapshots::folderOf(const UUID& id) const {
    return directory_ / id.uppercaseText();
}

void SessionSnapshots::rename(const UUID& id, const std::string& name) {
    MainQueue::assertMainThread();
    if (busy_.get()) return;
    std::vector<SessionSnapshot> previous = items_.get();
    std::vector<SessionSnapshot> renamed = previous;
    const auto found = std::ranges::find(renamed, id, &SessionSnapshot::id);
    if (found == renamed.end()) return;
    found->name = name;
    items_ = std::move(renamed);
    if (!persist()) {
        items_ = std::move(previous);
        status_ = "RENAME FAILED";
    }
}

void SessionSnapshots::remove(const UUID& id) {
    MainQueue::assertMainThread();
    if (busy_.get()) return;
    if (!moveToTrash(folderOf(id))) {
        status_ = "DELETE FAILED";
        return;
    }
    std::vector<SessionSnapshot> remaining = items_.get();
    std::erase_if(remaining, [&](const SessionSnapshot& s) { return s.id == id; });
    items_ = std::move(remaining);
    if (spectra_.get().contains(id)) spectra_.mutate([&](auto& spectra) { spectra.erase(id); });
    if (!persist()) {
        status_ = "DELETE FAILED";
        return;
    }
    if (currentID_.get() == id) markCurrent(std::nullopt);
}

void SessionSnapshots::loadSpectrum(const SessionSnapshot& snapshot) {
    MainQueue::assertMainThread();
    const UUID id = snapshot.id;
    if (spectra_.get().contains(id)) return;
    if (!loadingSpectra_.insert(id).second) return; // a load is under way
    background_([folder = folderOf(id), id, store = std::weak_ptr(self_)] {
        auto spectrum = spectrumOf(folder);
        MainQueue::main().post([store, id, spectrum = std::move(spectrum)]() mutable {
            if (const auto self = store.lock()) (*self)->publishSpectrum(id, std::move(spectrum));
        });
    });
}

void SessionSnapshots::publishSpectrum(const UUID& id, std::optional<LibrarySpectrum> spectrum) {
    // A snapshot removed meanwhile gets no thumbnail.
    if (spectrum && lists(items_.get(), id))
        spectra_.mutate([&](auto& spectra) { spectra[id] = std::move(*spectrum); });
    loadingSpectra_.erase(id);
}

void SessionSnapshots::markCurrent(std::optional<UUID> id) {
    currentID_ = id;
    const fs::path file = directory_ / kCurrentName;
    if (!id) {
        std::error_code ignored;
        fs::remove(file, ignored);
        return;
    }
    (void)writeFileAtomically(file, Json(*id).dump());
}

std::expected<void, std::string> SessionSnapshots::persist() {
    std::error_code error;
    fs::create_directories(directory_, error);
    if (error)
        return std::unexpected("cannot create " + directory_.string() + ": " + error.message());
    const fs::path index = directory_ / kIndexName;
    if (keepUnreadableIndex_) {
        if (auto kept = keepCopy(index); !kept) return kept;
        keepUnreadableIndex_ = false;
    }
    const auto text = encodeIndex(items_.get());
    if (!text) return std::unexpected(text.error());
    return writeFileAtomically(index, *text);
}

std::expected<std::optional<SessionSnapshot>, SessionSnapshotError>
SessionSnapshots::writeCurrent(Actions& actions, const fs::path& root) {
    TransportState& transport = actions.transport();
    const TapeSlots& tapeSlots = actions.tapeSlots();
    const SessionState state = SessionPersistence::capture(transport, tapeSlots);
    const int64_t end = largestRecordedEnd(state);
    if (end <= 0) return std::nullopt;

    const UUID id = UUID::random();
    const double createdAt = secondsSinceReferenceDate(std::chrono::system_clock::now());
    const fs::path folder = root / id.uppercaseText();
    if (!SessionPersistence::save(transport, tapeSlots, folder))
        return std::unexpected(SessionSnapshotError::unknownWrite());

    const auto mix = previewMix(state, tapeSlots, actions.slotCapacity(), end);
    const fs::path preview = folder / kPreviewName;
    const bool exported = WAVExporter::exportTape(*mix, 0, end, state.playVol, false, preview);
    std::error_code error;
    const uintmax_t size = fs::file_size(preview, error);
    if (error)
        return std::unexpected(
            SessionSnapshotError::unreadable(preview.string() + ": " + error.message()));
    if (!exported || size <= kWAVHeaderBytes)
        return std::unexpected(SessionSnapshotError::unknownWrite());

    return SessionSnapshot{
        .id = id,
        .name = "Session " + localDateAndTime(createdAt),
        .createdAt = createdAt,
        .duration = static_cast<double>(end) / state.sampleRate,
        .waveform = waveformOf(*mix, end, state.playVol),
    };
}

std::expected<void, SessionSnapshotError> SessionSnapshots::validate(const fs::path& folder,
                                                                     Actions& actions) {
    const SessionFolder files(folder);
    const auto text = readWholeFile(files.statePath());
    if (!text) return std::unexpected(SessionSnapshotError::unreadable(text.error()));
    const auto state = SessionState::decode(*text);
    if (!state) return std::unexpected(SessionSnapshotError::undecodable(state.error()));

    const TransportState& transport = actions.transport();
    const int64_t slotCapacity = actions.slotCapacity();
    if (!fitsLooper(*state, transport, slotCapacity))
        return std::unexpected(SessionSnapshotError::corruptFile());

    const auto tapeBytes =
        static_cast<uintmax_t>(transport.tapeLength) * TapeBuffer::kChannels * sizeof(float);
    std::vector<char> chunk(1 << 20);
    for (int64_t side : {0, 1}) {
        for (int64_t track = 0; track < *state->trackCount; ++track) {
            const int64_t slot = side * slotCapacity + track;
            // A side that was never recorded may have no file (a copy of a
            // side B track has an empty side A).
            const bool mayBeMissing = (*state->writeEnds)[static_cast<size_t>(slot)] == 0;
            auto checked = checkTapeFile(files.tapePath(slot), tapeBytes, mayBeMissing, chunk);
            if (!checked) return checked;
        }
    }
    return {};
}

} // namespace kr
