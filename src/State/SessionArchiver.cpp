/*
 * Archives all recorded tapes as WAV stems with a mix and a JSON manifest, then clears them for a
 * new session. The main thread checks that nothing else is using the tapes, stops the transport
 * and copies what is needed into a job. The export queue writes the files and posts its progress
 * and result back, so that phase_ is touched on the main thread only. The tapes are held from the
 * hand-over until just before the clear. Posted work reaches the archiver through a weak pointer
 * and skips it once it is gone.
 */
#include "State/SessionArchiver.h"

#include "Audio/Dsp.h"
#include "Audio/TapeBuffer.h"
#include "Export/WAVExporter.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Settings/BundleInfo.h"
#include "State/Actions.h"
#include "State/KorvalinConfig.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace kr {

namespace fs = std::filesystem;

namespace {

// Side 0 is A and side 1 is B, so kSides − 1 − side is the other one.
constexpr int64_t kSides = 2;
// How long each kind of message stays before the phase returns to Idle.
constexpr double kRefusedSeconds = 2.5;
constexpr double kSavedSeconds = 3;
constexpr double kFailedSeconds = 5;

constexpr const char* kManifestNote =
    "Stems are the raw tapes; the MIX sums current sides with track volume/pan/mute and master "
    "volume (ref windows and per-cell sides are playback-time and not baked in).";

struct Stem {
    std::string name; // "T" + track number + "A" or "B"
    std::shared_ptr<TapeBuffer> tape;
};

// One tape's share of the mix. The gains already contain track volume and pan, but not the master
// volume, which the exporter gets separately.
struct MixEntry {
    std::shared_ptr<TapeBuffer> tape;
    float left;
    float right;
};

// What the archive needs of one track, copied under the transport lock.
struct TrackSettings {
    int64_t side;
    float volume;
    float pan;
    bool muted;
};

// Local time without a colon, as it goes into file and folder names. It stops at minutes, so two
// saves within a minute share a stamp and firstFreeFolder tells them apart.
std::string stampText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H%M", &local);
    return text;
}

// The name itself, else the name with " (2)", " (3)" ... up to the first that
// nothing in the folder carries.
fs::path firstFreeFolder(const fs::path& base, const std::string& name) {
    auto taken = [](const fs::path& path) {
        std::error_code error;
        // symlink_status does not follow links, so a dangling link still counts as taken. If the
        // status can't be read, the path counts as free and the search ends.
        return fs::exists(fs::symlink_status(path, error));
    };
    fs::path candidate = base / name;
    for (int64_t n = 2; taken(candidate); ++n)
        candidate = base / (name + " (" + std::to_string(n) + ")");
    return candidate;
}

std::string uppercased(std::string text) {
    // toupper is undefined for negative values, which a plain char can hold; hence the unsigned
    // parameter.
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Used for both the file and the manifest entry, so that the two can't differ.
std::string mixFileName(const std::string& stamp) {
    return stamp + " MIX.wav";
}

} // namespace

// All that write needs, so the export queue never reads the transport or the controller. The
// shared pointers keep the tapes alive meanwhile.
struct SessionArchiver::Job {
    fs::path dir;
    std::string stamp;
    int64_t length = 0; // frames of every file: the longest recording
    double sampleRate = 0;
    float playVol = 1;
    bool use16 = true;
    std::vector<Stem> stems;
    std::vector<MixEntry> mix;
    nlohmann::json manifest;
};

namespace {

// The current sides of the unmuted tracks at their gains, as a tape of its own.
// The tape has a frame to spare; the mix covers `length` frames of it.
std::unique_ptr<TapeBuffer> mixDown(const std::vector<MixEntry>& mix, double sampleRate,
                                    int64_t length) {
    // The length is passed as seconds, where rounding could lose a frame; the extra one makes up
    // for it, and the min below guards the loop in any case.
    auto sum = std::make_unique<TapeBuffer>(sampleRate, double(length + 1) / sampleRate);
    const int64_t frames = std::min(length, sum->length());
    float* out = sum->writableBuffer();
    for (const MixEntry& entry : mix) {
        const TapeBuffer& tape = *entry.tape;
        const int64_t covered = std::min(frames, tape.length());
        for (int64_t i = 0; i < covered; ++i) {
            // Samples are interleaved, left at 2i and right at 2i + 1. The additions count on a
            // new tape being silent, and the sum is not limited here.
            out[2 * i] += entry.left * tape.sample(2 * i);
            out[2 * i + 1] += entry.right * tape.sample(2 * i + 1);
        }
    }
    return sum;
}

} // namespace

SessionArchiver::SessionArchiver(MainQueue& mainQueue, fs::path configFolder)
    : mainQueue_(mainQueue), configFolder_(std::move(configFolder)) {
}

fs::path SessionArchiver::sessionsDir() {
    const fs::path cloudDrive = paths::mobileDocumentsDirectory() / "com~apple~CloudDocs";
    std::error_code error;
    // The error overload makes any failure count as no iCloud Drive, which leads to the music
    // folder instead of an exception.
    if (fs::is_directory(cloudDrive, error)) return cloudDrive / "korvalin" / "sessions";
    return paths::musicDirectory() / "Korvalin" / "Sessions";
}

void SessionArchiver::saveAndStartNew(Actions& actions) {
    MainQueue::assertMainThread();
    // A snapshot operation or a merge owns the tapes; an archive started now
    // would hold them and clear whatever that operation left.
    if (std::holds_alternative<Saving>(phase()) || actions.sessionOperationRunning()) return;
    // The clear after the archive would be refused while an export reads the tapes.
    if (actions.tapesHeld()) {
        show(Failed{std::string(kExportInProgress)}, kRefusedSeconds);
        return;
    }
    // Snapshot stops the transport before it looks for recordings, so playback ends even when
    // nothing is found.
    auto job = snapshot(actions);
    if (!job) {
        show(Failed{std::string(kNothingRecorded)}, kRefusedSeconds);
        return;
    }
    // The timer of an earlier message would otherwise set Idle in the middle of the save and let a
    // second one start.
    clearTask_.cancel();
    // One step for the mix, one per stem, one for the manifest: 3 stems give a total of 5.
    phase_ = Saving{0, static_cast<int64_t>(job->stems.size()) + 2};
    std::weak_ptr<SessionArchiver*> weak = self_;
    MainQueue& mainQueue = mainQueue_;
    Actions* controller = &actions;
    // Copied before the job is moved into the closure, since the finishing message needs it.
    const std::string folderName = job->dir.filename().string();
    exportQueue_.post([job = std::move(*job), weak, &mainQueue, controller, folderName,
                       hold = actions.holdTapes()]() mutable {
        // Called on the export queue; the post carries the number over to the main thread, where
        // phase_ lives.
        auto progress = [weak, &mainQueue](int64_t done) {
            mainQueue.post([weak, done] {
                if (auto self = weak.lock()) (*self)->applyProgress(done);
            });
        };
        const bool written = write(job, progress);
        // Released on the main thread right before the clear that follows the
        // export, so that nothing is recorded in between.
        mainQueue.post([weak, controller, folderName, written, hold = std::move(hold)]() mutable {
            // Stands before the check of the weak pointer, so the tapes are freed even if the
            // archiver is gone.
            hold.release();
            if (auto self = weak.lock()) (*self)->finish(*controller, folderName, written);
        });
    });
}

// Stops the transport and collects, per track, its current side and then the
// other, every tape side with a recording. Nothing recorded gives no job.
std::optional<SessionArchiver::Job> SessionArchiver::snapshot(Actions& actions) {
    TransportState& transport = actions.transport();
    std::vector<TrackSettings> tracks;
    // Reserved before locking, so that the push_backs need no allocation while the transport is
    // locked.
    tracks.reserve(TransportState::kTrackCapacity);
    Job job;
    int64_t loopIn, loopOut, loopDivisions;
    bool loopActive;
    {
        // One lock covers the stop and the copies, so the settings all belong to the same moment.
        // The tapes are examined after it is released.
        std::lock_guard lock(transport);
        transport.isRecording = false;
        transport.isPlaying = false;
        for (int64_t t = 0; t < transport.trackCount; ++t)
            tracks.push_back({transport.trackSide.load(t), transport.trackVols.load(t),
                              transport.trackPans.load(t), transport.trackMuted.load(t)});
        job.sampleRate = transport.sampleRate;
        job.playVol = transport.playVol;
        loopIn = transport.loopIn;
        loopOut = transport.loopOut;
        loopActive = transport.loopActive;
        loopDivisions = transport.loopDivisions;
    }

    auto stemList = nlohmann::json::array();
    for (int64_t t = 0; t < static_cast<int64_t>(tracks.size()); ++t) {
        const TrackSettings& track = tracks[t];
        // A track whose current side is B gives T1B first and then T1A.
        for (const int64_t side : {track.side, kSides - 1 - track.side}) {
            // Slots hold all of side A, then all of side B: with a capacity of 8, track index 2 on
            // side 1 is slot 10.
            auto tape = actions.tapeSlots().tape(side * actions.slotCapacity() + t);
            // A side without a recording gets no file and no manifest entry.
            if (!tape || tape->writeEnd() <= 0) continue;
            const bool current = side == track.side;
            const std::string name = "T" + std::to_string(t + 1) + (side == 0 ? "A" : "B");
            job.length = std::max(job.length, tape->writeEnd());
            stemList.push_back({{"name", name},
                                {"track", t + 1},
                                {"side", side},
                                {"current", current},
                                {"volume", track.volume},
                                {"pan", track.pan},
                                {"muted", track.muted}});
            // Muting and the side choice affect the mix only; the stem below is kept either way.
            if (current && !track.muted) {
                const BalanceGains gains = balanceGains(track.pan);
                job.mix.push_back({tape, gains.left * track.volume, gains.right * track.volume});
            }
            // Moving the tape has to come last: the mix entry above copies the same pointer and
            // would get null after the move.
            job.stems.push_back({name, std::move(tape)});
        }
    }
    // Each stem kept has a writeEnd above 0, so length 0 means there are none.
    if (job.length == 0) return std::nullopt;

    // Taken once, so that the folder, the file names and the manifest carry the same minute.
    job.stamp = stampText(now());
    // Only a name is chosen here; write creates the folder.
    job.dir = firstFreeFolder(dirOverride.value_or(sessionsDir()), "Session " + job.stamp);
    job.manifest = {{"build", bundleBuild()},
                    {"savedAt", job.stamp},
                    {"sampleRate", job.sampleRate},
                    {"length", job.length},
                    {"loopIn", loopIn},
                    {"loopOut", loopOut},
                    {"loopActive", loopActive},
                    {"divisions", loopDivisions},
                    {"playVol", job.playVol},
                    {"mix", mixFileName(job.stamp)},
                    {"stems", std::move(stemList)},
                    {"note", kManifestNote}};
    // Loaded anew for each save, so a changed bit depth applies from the next archive on.
    job.use16 = KorvalinConfig::load(configFolder_).export16Bit;
    return job;
}

// Every file covers frames 0 ... length − 1 (as far as its tape reaches) at
// the master play volume. A file that fails ends the archive: it is incomplete.
bool SessionArchiver::write(const Job& job, const std::function<void(int64_t)>& progress) {
    std::error_code error;
    fs::create_directories(job.dir, error);
    if (error) return false;

    {
        // The enclosing block frees the mix tape, which is as long as the longest recording,
        // before the stems are written.
        const auto mix = mixDown(job.mix, job.sampleRate, job.length);
        const int64_t frames = std::min(job.length, mix->length());
        if (!WAVExporter::exportTape(*mix, 0, frames, job.playVol, job.use16,
                                     job.dir / mixFileName(job.stamp)))
            return false;
    }
    progress(1);

    for (size_t k = 0; k < job.stems.size(); ++k) {
        const Stem& stem = job.stems[k];
        // Bounded by the job's length and not by the stem's own recording, so the files line up: a
        // stem recorded to frame 500 still runs to 800 if the longest does and its tape reaches
        // that far.
        const int64_t frames = std::min(job.length, stem.tape->length());
        if (!WAVExporter::exportTape(*stem.tape, 0, frames, job.playVol, job.use16,
                                     job.dir / (job.stamp + " " + stem.name + ".wav")))
            return false;
        // Step 1 was the mix, so stem 0 reports 2.
        progress(static_cast<int64_t>(k) + 2);
    }

    std::string text;
    try {
        // dump throws on text that is not valid UTF-8; that becomes an ordinary failure instead of
        // an exception leaving the queue's task.
        text = job.manifest.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    // Written last, so a folder with a session.json also has its mix and all its stems.
    if (!writeFileAtomically(job.dir / "session.json", text)) return false;
    progress(static_cast<int64_t>(job.stems.size()) + 2);
    return true;
}

// A report that arrives after the phase has moved on is dropped.
void SessionArchiver::applyProgress(int64_t done) {
    if (const auto* saving = std::get_if<Saving>(&phase())) phase_ = Saving{done, saving->total};
}

void SessionArchiver::finish(Actions& actions, const std::string& folderName, bool written) {
    // Returning before clearAll keeps the recordings for another try. Files already written stay,
    // and a retry within the same minute gets a folder with a number.
    if (!written) {
        show(Failed{std::string(kSaveFailed)}, kFailedSeconds);
        return;
    }
    actions.clearAll();
    if (rescanLibrary) rescanLibrary();
    show(Saved{uppercased(folderName)}, kSavedSeconds);
}

void SessionArchiver::show(Phase phase, double seconds) {
    phase_ = std::move(phase);
    // Without this, a message replacing a 2.5 s one after 2 s would vanish half a second later.
    clearTask_.cancel();
    std::weak_ptr<SessionArchiver*> weak = self_;
    const auto delay =
        std::chrono::duration_cast<MainQueue::Duration>(std::chrono::duration<double>(seconds));
    clearTask_ = mainQueue_.postAfter(delay, [weak] {
        if (auto self = weak.lock()) (*self)->phase_ = Idle{};
    });
}

} // namespace kr
