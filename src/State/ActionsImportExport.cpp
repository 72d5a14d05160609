/*
 * Puts audio files onto the active tape and hands the tape or the whole session to the exporter.
 * An import checks that the tapes are free, decodes the file, and only then writes the samples
 * inside one command, whose refusal makes the import fail. An export runs the other way: a single
 * command copies what the job needs out of the transport state, and the job starts from those
 * copies once the command is over.
 */
#include "Audio/AudioImportDecoder.h"
#include "Platform/Settings/BundleInfo.h"
#include "State/Actions.h"
#include "State/ExportRegion.h"
#include "State/KorvalinConfig.h"
#include "State/SessionExport.h"
#include "State/TrackRows.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kr {

namespace fs = std::filesystem;

namespace {

// Tape samples are interleaved: frame 3 of the audio goes to samples 6 and 7. The caller keeps
// `frames` within both the tape and the audio, and the audio needs two channels.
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
    // The write end never moves back: 100 frames layered over 500 leave it at 500, while 500 over
    // 100 move it to 500.
    tape.setWriteEnd(std::max(tape.writeEnd(), frames));
}

// A loop the user placed somewhere stays; otherwise the import becomes the loop.
void loopImport(TransportState& t, int64_t decodedFrames) {
    // A loop over the whole tape counts as not placed, even when active. On a tape of 1000 frames,
    // an import of 400 turns a loop of 0 to 1000 into 0 to 400, but leaves an active loop of 200
    // to 600 alone.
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
    // A tape of 480000 frames at a rate of 48000 gives 10 seconds, so a longer file is cut to 10
    // and a file of 4 seconds is asked for as 4.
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
    // Checked before decoding, so that a refused import costs no decoding work.
    if (tapesHeld() || sessionOperationRunning()) return false;
    const auto audio = readAudioFile(url);
    if (!audio) return false;
    const int64_t decoded = audio->frameLength();
    if (!command([&](TransportState& t) {
            const auto tape = tapeSlots_.tape(activeSlot(t));
            if (!tape) return;
            // A file longer than the tape is cut here, which keeps the writes inside the tape.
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

// A track is added only after an import that succeeded, so a file that cannot be read leaves the
// track count as it was.
void Actions::importFile(const fs::path& url) {
    if (importOntoActiveTape(url, false)) addTrack();
}

// Adds no track, so the files of a layered batch pile up on the active tape.
void Actions::importFileLayered(const fs::path& url) {
    importOntoActiveTape(url, true);
}

// A file that fails does not end the batch, because the result of each import is not looked at
// here.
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
    if (!links_.filePanels) return;
    ExportRegion region;
    float playVol = 1;
    std::shared_ptr<TapeBuffer> tape;
    if (!command([&](TransportState& t) {
            region = ExportRegion::of(t);
            playVol = t.playVol;
            // The shared pointer keeps the tape alive for the export after the command has ended.
            tape = tapeSlots_.tape(activeSlot(t));
        }))
        return;
    if (region.length < 1 || !tape) return;
    exports_.exportFile(region, playVol, std::move(tape),
                        KorvalinConfig::load(configFolder_).export16Bit);
}

void Actions::exportSession() {
    if (!links_.filePanels) return;
    SessionExport job;
    std::vector<int64_t> sides;
    // Reserved up front so that the command does not have to allocate while it collects the sides.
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
    const auto config = KorvalinConfig::load(configFolder_);
    job.use16Bit = config.export16Bit;
    job.build = bundleBuild();
    exports_.exportSession(std::move(job), std::move(sides), config.exportWatchFolder.value_or(""));
}

} // namespace kr
