#include "Audio/AudioImportDecoder.h"
#include "Platform/BundleInfo.h"
#include "Platform/LocalTime.h"
#include "Platform/MainQueue.h"
#include "State/Actions.h"
#include "State/ExportRegion.h"
#include "State/FilePanels.h"
#include "State/KorvalinConfig.h"
#include "State/SessionExport.h"
#include "State/TrackRows.h"

#include <algorithm>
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

void replaceWith(TapeBuffer& tape, const PCMBuffer& audio, int64_t frames) {
    tape.clear();
    for (int64_t i = 0; i < frames; ++i) {
        tape.setSample(2 * i, audio.channel(0)[i]);
        tape.setSample(2 * i + 1, audio.channel(1)[i]);
    }
    tape.setWriteEnd(frames);
}

// A plain sum, neither scaled nor clipped.
void addTo(TapeBuffer& tape, const PCMBuffer& audio, int64_t frames) {
    for (int64_t i = 0; i < frames; ++i) {
        tape.setSample(2 * i, tape.sample(2 * i) + audio.channel(0)[i]);
        tape.setSample(2 * i + 1, tape.sample(2 * i + 1) + audio.channel(1)[i]);
    }
    tape.setWriteEnd(std::max(tape.writeEnd(), frames));
}

// A loop the user placed somewhere stays; otherwise the import becomes the loop.
void loopImport(TransportState& t, int64_t decodedFrames) {
    const bool wholeTape = t.loopIn == 0 && t.loopOut == t.tapeLength;
    if (t.loopActive && !wholeTape) return;
    t.loopIn = 0;
    t.loopOut = std::min(t.tapeLength, decodedFrames);
    t.loopActive = true;
}

} // namespace

// At most the tape's length of the file's beginning; the decoder's limit
// leaves a second for its margin.
std::optional<PCMBuffer> Actions::readAudioFile(const fs::path& url) {
    const double rate = transport_.sampleRate;
    const double tapeSeconds = double(transport_.tapeLength) / rate;
    auto fail = [&](const AudioImportError& error) {
        std::printf("Import: %s: %s\n", url.filename().c_str(), error.description().c_str());
        return std::nullopt;
    };
    const auto info = AudioImportDecoder::probe(url);
    if (!info) return fail(info.error());
    auto decoded = AudioImportDecoder::decode(url, rate, 0, std::min(tapeSeconds, info->duration),
                                              tapeSeconds + 1);
    if (!decoded) return fail(decoded.error());
    return std::move(*decoded);
}

bool Actions::importOntoActiveTape(const fs::path& url, bool layered) {
    if (tapesHeld() || sessionOperationRunning()) return false;
    const auto audio = readAudioFile(url);
    if (!audio) return false;
    const int64_t decoded = audio->frameLength();
    if (!command([&](TransportState& t) {
            const auto tape = tapeSlots_.tape(activeSlot(t));
            if (!tape) return;
            const int64_t frames = std::min(tape->length(), decoded);
            if (layered)
                addTo(*tape, *audio, frames);
            else
                replaceWith(*tape, *audio, frames);
            loopImport(t, decoded);
        }))
        return false;
    std::printf("%s %lld samples from %s\n", layered ? "Layered" : "Imported",
                static_cast<long long>(decoded), url.filename().c_str());
    return true;
}

void Actions::importFile(const fs::path& url) {
    if (importOntoActiveTape(url, false)) addTrack();
}

void Actions::importFileLayered(const fs::path& url) {
    importOntoActiveTape(url, true);
}

void Actions::importFiles(const std::vector<fs::path>& urls) {
    if (sessionOperationRunning()) return;
    for (const fs::path& url : urls)
        importFile(url);
}

void Actions::importFilesLayered(const std::vector<fs::path>& urls) {
    if (sessionOperationRunning()) return;
    for (const fs::path& url : urls)
        importFileLayered(url);
}

void Actions::exportToFile() {
    if (!filePanels) return;
    ExportRegion region;
    float playVol = 1;
    std::shared_ptr<TapeBuffer> tape;
    if (!command([&](TransportState& t) {
            region = ExportRegion::of(t);
            playVol = t.playVol;
            tape = tapeSlots_.tape(activeSlot(t));
        }))
        return;
    if (region.length < 1 || !tape) return;
    const bool use16Bit = KorvalinConfig::load().export16Bit;
    std::weak_ptr<Actions*> weak = self_;
    filePanels->saveWAVFile(
        "Korvalin-" + exportStamp() + ".wav", [=](std::optional<fs::path> chosen) {
            auto self = weak.lock();
            if (!self || !chosen) return;
            (*self)->exportInBackground(
                [=] { return region.write(*tape, playVol, use16Bit, *chosen); }, nullptr);
        });
}

void Actions::exportSession() {
    if (!filePanels) return;
    SessionExport job;
    std::vector<int64_t> sides;
    sides.reserve(TransportState::kTrackCapacity);
    if (!command([&](TransportState& t) {
            job.region = ExportRegion::of(t);
            job.playVol = t.playVol;
            job.sampleRate = t.sampleRate;
            job.loopIn = t.loopIn;
            job.loopOut = t.loopOut;
            job.loopActive = t.loopActive;
            job.loopDivisions = t.loopDivisions;
            for (int64_t track = 0; track < t.trackCount; ++track)
                sides.push_back(t.trackSide.load(track));
        }))
        return;
    if (job.region.length < 1 || sides.empty()) return;
    const auto config = KorvalinConfig::load();
    job.use16Bit = config.export16Bit;
    job.build = bundleBuild();
    job.stamp = exportStamp();
    const std::string watchFolder = config.exportWatchFolder.value_or("");

    std::weak_ptr<Actions*> weak = self_;
    filePanels->chooseFolder(kSessionFolderMessage, [=](std::optional<fs::path> chosen) mutable {
        auto self = weak.lock();
        if (!self || !chosen) return;
        Actions& actions = **self;
        // The tapes of the tracks as they are now, each on the side noted.
        job.parent = *chosen;
        for (size_t track = 0; track < sides.size(); ++track) {
            const int64_t slot = actions.slotIndex(sides[track], static_cast<int64_t>(track));
            job.tracks.push_back({sides[track], actions.tapeSlots_.tape(slot)});
        }
        actions.exportInBackground(
            [job, watchFolder] {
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

void Actions::exportInBackground(std::function<bool()> write, std::function<void(bool)> written) {
    holdTapes();
    std::weak_ptr<Actions*> weak = self_;
    exportQueue_.post([weak, write = std::move(write), written = std::move(written)] {
        const bool succeeded = write();
        MainQueue::main().post([weak, written, succeeded] {
            if (auto self = weak.lock()) (*self)->releaseTapes();
            if (written) written(succeeded);
        });
    });
}

} // namespace kr
