#include "State/SessionPersistence.h"

#include "Platform/Files/FileIdentity.h"
#include "Platform/Files/FreeSpace.h"
#include "Platform/Files/ReadFile.h"
#include "Platform/Files/StagedGroup.h"
#include "Platform/Text/DecimalText.h"
#include "State/KorvalinConfig.h"
#include "State/SessionApply.h"
#include "State/SessionFolder.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

namespace kr::SessionPersistence {

namespace fs = std::filesystem;

namespace {

SessionFolder folderFor(const std::optional<fs::path>& directory) {
    return SessionFolder(directory ? *directory : KorvalinConfig::bundleResourceDir());
}

template <class T>
std::vector<T> entries(const TrackArrayRef<T>& array, int64_t first, int64_t count) {
    std::vector<T> values;
    values.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        values.push_back(array.load(first + i));
    return values;
}

// ---- save

std::span<const std::byte> samplesOf(const TapeBuffer& tape) {
    return std::as_bytes(std::span(tape.buffer(), static_cast<size_t>(tape.count())));
}

uintmax_t tapeBytes(const TapeBuffer& tape) {
    return static_cast<uintmax_t>(tape.count()) * sizeof(float);
}

// A file that still holds the tape's samples as they stand: the one it was
// last saved to or restored from, unless that file changed since.
std::optional<TapeBuffer::SavedFile> unchangedFile(const TapeBuffer& tape) {
    auto saved = tape.savedFile();
    if (!saved || FileIdentity::of(saved->path) != saved->identity) return std::nullopt;
    return saved;
}

// Whether saving the tape writes its samples out.
bool writesSamples(const TapeBuffer& tape) {
    return !tape.isSilent() && !unchangedFile(tape);
}

// What the new files of a session take: the record and the tapes of the first
// n tracks whose samples are written.
uintmax_t sessionBytes(const std::string& text, const TapeSlots& tapeSlots, int64_t n) {
    uintmax_t bytes = text.size();
    for (int64_t track = 0; track < n; ++track) {
        for (int64_t side : {0, 1}) {
            const auto tape = tapeSlots.tape(TapeSlots::slotIndex(side, track));
            if (tape && writesSamples(*tape)) bytes += tapeBytes(*tape);
        }
    }
    return bytes;
}

// A tape's file in the new session: the file already at `path` when it holds
// the samples (nothing staged), else the file that holds them linked in, a
// sparse file for a silent tape, or the blocks of samples that hold sound
// written out, with holes for the rest.
struct StagedTape {
    std::optional<StagedFile> staged;
    FileIdentity identity;
};

std::expected<StagedTape, std::string> stageTape(const fs::path& path, const TapeBuffer& tape) {
    if (const auto saved = unchangedFile(tape)) {
        if (FileIdentity::of(path) == saved->identity) return StagedTape{{}, saved->identity};
        // Another file system, or a file changed meanwhile: written below instead.
        if (auto linked = StagedFile::link(path, saved->path, saved->identity)) {
            const FileIdentity identity = linked->identity();
            return StagedTape{std::move(*linked), identity};
        }
    }
    auto written = tape.isSilent() ? StagedFile::zeros(path, tapeBytes(tape))
                                   : StagedFile::writeSparse(path, samplesOf(tape));
    if (!written) return std::unexpected(written.error());
    const FileIdentity identity = written->identity();
    return StagedTape{std::move(*written), identity};
}

// Writes the record and the tapes of the first n tracks (side A, then side B
// of each) beside their files, then puts them in place and removes the tape
// files of every other slot as one change (StagedGroup): a crash leaves the
// old session or the new one. A tape file that already holds its tape's
// samples stays as it is, in both.
bool writeSession(const SessionFolder& folder, const std::string& text, const TapeSlots& tapeSlots,
                  int64_t n) {
    StagedGroup group(folder.commitJournalPath());
    auto state = StagedFile::write(folder.statePath(), std::as_bytes(std::span(text)));
    if (!state) {
        std::printf("Warning: failed to save session state: %s\n", state.error().c_str());
        return false;
    }
    group.put(std::move(*state));
    std::vector<std::pair<std::shared_ptr<TapeBuffer>, TapeBuffer::SavedFile>> saved;
    for (int64_t slot = 0; slot < TapeSlots::kSlotCount; ++slot) {
        const auto tape = slot % TapeSlots::kSlotCapacity < n ? tapeSlots.tape(slot) : nullptr;
        if (!tape) {
            // An old file of an empty slot would bring cleared audio back on restore.
            group.remove(folder.tapePath(slot));
            continue;
        }
        // Taken before the samples are read: a write after it takes it away.
        const uint64_t mark = tape->markSamples();
        auto file = stageTape(folder.tapePath(slot), *tape);
        if (!file) {
            std::printf("Warning: failed to save tape: %s\n", file.error().c_str());
            return false;
        }
        if (file->identity.size != tapeBytes(*tape)) return false;
        if (file->staged) group.put(std::move(*file->staged));
        saved.emplace_back(tape,
                           TapeBuffer::SavedFile{folder.tapePath(slot), file->identity, mark});
    }
    if (auto committed = group.commit(); !committed) {
        std::printf("Warning: failed to save session state: %s\n", committed.error().c_str());
        return false;
    }
    for (auto& [tape, file] : saved)
        tape->noteSavedFile(std::move(file));
    return true;
}

// The staged copy beside an old session needs room for the whole new one;
// without it the session goes into a new folder, and the old one stays.
std::optional<SessionFolder> folderWithRoom(const SessionFolder& folder, uintmax_t bytes) {
    const auto free = freeSpace(folder.path());
    if (!free || *free >= bytes) return folder;
    if (folder.presentFiles().empty()) {
        std::printf("Warning: failed to save session state: %ju bytes needed, %ju free in %s\n",
                    bytes, *free, folder.path().c_str());
        return std::nullopt;
    }
    auto beside = folder.createDatedFolder("Session");
    if (!beside) {
        std::printf("Warning: failed to save session state: %s\n", beside.error().c_str());
        return std::nullopt;
    }
    std::printf("Warning: no room to save the session beside the one in %s; saving it to %s\n",
                folder.path().c_str(), beside->c_str());
    return SessionFolder(*beside);
}

// ---- restore

// The stored session, or nothing when the folder holds no session or
// "session.json" does not decode (printed).
std::optional<SessionState> readSession(const SessionFolder& folder) {
    if (!SessionFolder::isPresent(folder.statePath())) return std::nullopt;
    std::expected<SessionState, std::string> state(std::unexpect);
    try {
        const auto text = readWholeFile(folder.statePath());
        state = text ? SessionState::decode(*text) : std::unexpected(text.error());
    } catch (const std::exception& error) { // out of memory on a hostile file
        state = std::unexpected(error.what());
    }
    if (!state) {
        std::printf("Warning: failed to restore session: %s\n", state.error().c_str());
        return std::nullopt;
    }
    return *state;
}

// Tapes are only exchanged between a looper and a session of the same
// dimensions; the two are fixed for the life of the transport.
bool fitsTransport(const SessionState& state, const TransportState& transport) {
    if (state.tapeLength == transport.tapeLength && state.sampleRate == transport.sampleRate)
        return true;
    std::printf("Session tape dimensions mismatch (saved: %" PRId64 "@%s, current: %" PRId64
                "@%s), skipping restore\n",
                state.tapeLength, decimalText(state.sampleRate).c_str(), transport.tapeLength,
                decimalText(transport.sampleRate).c_str());
    return false;
}

std::optional<int64_t> recordedLength(const SessionState& state, int64_t slot) {
    if (!state.writeEnds || slot >= static_cast<int64_t>(state.writeEnds->size()))
        return std::nullopt;
    return (*state.writeEnds)[static_cast<size_t>(slot)];
}

// tapeLength ÷ sampleRate seconds can give a tape one frame short once the
// tape multiplies and truncates; the next larger durations give it in full.
double secondsFor(int64_t frames, double sampleRate) {
    double seconds = static_cast<double>(frames) / sampleRate;
    while (std::trunc(sampleRate * seconds) < static_cast<double>(frames))
        seconds = std::nextafter(seconds, HUGE_VAL);
    return seconds;
}

// A tape file the session needs that is not there: its slot recorded
// something when the session was saved. Printed.
bool isMissing(const SessionFolder& folder, const SessionState& state, int64_t slot) {
    if (SessionFolder::isPresent(folder.tapePath(slot)) ||
        recordedLength(state, slot).value_or(0) <= 0)
        return false;
    std::printf("Warning: tape file missing, its recording not restored: %s\n",
                folder.tapePath(slot).c_str());
    return true;
}

// Track 1's side A, loaded into slot 0's tape in place. A slot without a tape
// gets a new one (made outside the lock); without a file the tape is emptied,
// for a track whose side A never recorded anything has none. False when the
// file is there but does not load: the tape is then as it was.
bool loadFirstTape(const SessionFolder& folder, const SessionState& state,
                   TransportState& transport, TapeSlots& tapeSlots) {
    auto tape = tapeSlots.tape(0);
    const bool fresh = !tape;
    if (fresh)
        tape = std::make_shared<TapeBuffer>(state.sampleRate, TapeBuffer::Frames{state.tapeLength});
    if (!SessionFolder::isPresent(folder.tapePath(0)))
        tape->clear();
    else if (!tape->loadFromFile(folder.tapePath(0), recordedLength(state, 0)))
        return false;
    if (fresh) {
        std::lock_guard lock(transport);
        tapeSlots.install(0, std::move(tape));
    }
    return true;
}

// Loads the other tape files of the first n tracks into new tapes that replace
// their slots. Files that exist but do not load go to `unusable`, and with
// the missing ones to `skipped`; their slots stay as they were.
// False when cancelled before all of them were loaded.
bool loadOtherTapes(const SessionFolder& folder, const SessionState& state, int64_t n,
                    TransportState& transport, TapeSlots& tapeSlots, SessionRestore& result,
                    std::vector<fs::path>& unusable, const CancelToken& cancel,
                    const std::function<void(int64_t)>& tapeLoaded) {
    const double seconds = secondsFor(state.tapeLength, state.sampleRate);
    const auto load = [&](int64_t slot) {
        if (cancel.isCancelled()) return;
        const auto file = folder.tapePath(slot);
        if (isMissing(folder, state, slot)) result.skipped.push_back(file);
        if (!SessionFolder::isPresent(file)) return;
        auto tape = std::make_shared<TapeBuffer>(state.sampleRate, seconds);
        if (!tape->loadFromFile(file, recordedLength(state, slot))) {
            unusable.push_back(file);
            result.skipped.push_back(file);
            return;
        }
        // Held until after the lock, so that the replaced tape is freed outside it.
        const auto replaced = tapeSlots.tape(slot);
        {
            std::lock_guard lock(transport);
            tapeSlots.install(slot, std::move(tape));
        }
        if (tapeLoaded) tapeLoaded(slot);
    };
    for (int64_t track = 1; track < n; ++track)
        load(TapeSlots::slotIndex(0, track));
    for (int64_t track = 0; track < n; ++track)
        load(TapeSlots::slotIndex(1, track));
    return !cancel.isCancelled();
}

// The recorded extent of every tape in the table, also of those that no file
// replaced.
void applyWriteEnds(const SessionState& state, const TapeSlots& tapeSlots) {
    if (!state.writeEnds) return;
    const auto count =
        std::min<int64_t>(static_cast<int64_t>(state.writeEnds->size()), TapeSlots::kSlotCount);
    for (int64_t slot = 0; slot < count; ++slot) {
        if (const auto tape = tapeSlots.tape(slot)) {
            tape->setWriteEnd(std::clamp<int64_t>((*state.writeEnds)[static_cast<size_t>(slot)], 0,
                                                  tape->length()));
        }
    }
}

void setAside(const SessionFolder& folder, const std::vector<fs::path>& files) {
    if (files.empty()) return;
    if (auto aside = folder.setAside(files)) {
        std::printf("Warning: session files that could not be restored were moved to %s\n",
                    aside->c_str());
    } else {
        std::printf("Warning: could not move the unrestored session files aside: %s\n",
                    aside.error().c_str());
    }
}

} // namespace

SessionState capture(TransportState& transport, const TapeSlots& tapeSlots) {
    std::lock_guard lock(transport);
    const TransportState& t = transport;
    const int64_t n = sessionTrackCount(t.trackCount);
    const int64_t sideB = TapeSlots::slotIndex(1, 0);
    std::vector<int64_t> writeEnds(TapeSlots::kSlotCount, 0);
    for (int64_t slot = 0; slot < TapeSlots::kSlotCount; ++slot) {
        if (const auto tape = tapeSlots.tape(slot))
            writeEnds[static_cast<size_t>(slot)] = tape->writeEnd();
    }
    return SessionState{
        .headPos = t.headPos,
        .loopIn = t.loopIn,
        .loopOut = t.loopOut,
        .loopActive = t.loopActive,
        .loopDivisions = t.loopDivisions,
        .tapeDir = std::to_underlying(t.tapeDir),
        .tapeSpeed = std::to_underlying(t.tapeSpeed),
        .playVol = t.playVol,
        .inputVol = t.inputVol,
        .inputPan = t.inputPan,
        .overwriteMode = t.overwriteMode,
        .refOn = t.trackRefOn.load(0),
        .refStart = t.trackRefStart.load(0),
        .refLen = t.trackRefLen.load(0),
        .cleanStack = t.cleanStack,
        .tapeLength = t.tapeLength,
        .sampleRate = t.sampleRate,
        .trackCount = n,
        .activeTrack = t.activeTrack,
        .trackVols = entries(t.trackVols.ref(), 0, n),
        .trackRefOn = entries(t.trackRefOn.ref(), 0, n),
        .trackRefStart = entries(t.trackRefStart.ref(), 0, n),
        .trackRefLen = entries(t.trackRefLen.ref(), 0, n),
        .trackSide = entries(t.trackSide.ref(), 0, n),
        .trackRefOnB = entries(t.trackRefOn.ref(), sideB, n),
        .trackRefStartB = entries(t.trackRefStart.ref(), sideB, n),
        .trackRefLenB = entries(t.trackRefLen.ref(), sideB, n),
        .trackPans = entries(t.trackPans.ref(), 0, n),
        .writeFX = t.fx.writeFX,
        .inputFX = t.fx.inputFX,
        .outputFX = t.fx.outputFX,
        .trackMuted = entries(t.trackMuted.ref(), 0, n),
        .writeEnds = std::move(writeEnds),
    };
}

bool save(TransportState& transport, const TapeSlots& tapeSlots,
          const std::optional<fs::path>& directory) {
    const SessionFolder folder = folderFor(directory);
    std::error_code ignored; // a folder that cannot be made fails the writes below
    fs::create_directories(folder.path(), ignored);
    folder.finishInterruptedSave();
    folder.removeStagingLeftovers();

    const SessionState state = capture(transport, tapeSlots);
    const auto text = state.encode();
    if (!text) {
        std::printf("Warning: failed to save session state: %s\n", text.error().c_str());
        return false;
    }
    const int64_t n = *state.trackCount;
    const auto target = folderWithRoom(folder, sessionBytes(*text, tapeSlots, n));
    if (!target || !writeSession(*target, *text, tapeSlots, n)) return false;
    std::printf("Session saved (%" PRId64 " tracks)\n", n);
    return true;
}

SessionRestore restore(TransportState& transport, TapeSlots& tapeSlots,
                       const std::optional<fs::path>& directory) {
    return restore(transport, tapeSlots, directory,
                   directory ? UnrestoredFiles::leave : UnrestoredFiles::setAside);
}

SessionRestore restore(TransportState& transport, TapeSlots& tapeSlots,
                       const std::optional<fs::path>& directory, UnrestoredFiles unrestored,
                       const CancelToken& cancel, const std::function<void(int64_t)>& tapeLoaded) {
    const SessionFolder folder = folderFor(directory);
    const bool keepAside = unrestored == UnrestoredFiles::setAside;
    const auto refused = [&] {
        if (keepAside) setAside(folder, folder.presentFiles());
        return SessionRestore{};
    };

    if (cancel.isCancelled()) return {};
    folder.finishInterruptedSave();
    const auto state = readSession(folder);
    if (!state || !fitsTransport(*state, transport)) return refused();
    SessionRestore result{.applied = true};
    const bool firstFileFound = SessionFolder::isPresent(folder.tapePath(0));
    if (isMissing(folder, *state, 0)) result.skipped.push_back(folder.tapePath(0));
    if (!loadFirstTape(folder, *state, transport, tapeSlots)) return refused();
    if (firstFileFound && tapeLoaded) tapeLoaded(0);

    const int64_t n = sessionTrackCount(state->trackCount);
    std::vector<fs::path> unusable;
    if (!loadOtherTapes(folder, *state, n, transport, tapeSlots, result, unusable, cancel,
                        tapeLoaded))
        return {};
    {
        std::lock_guard lock(transport);
        applyWriteEnds(*state, tapeSlots);
        // Track 1's side A without its file holds nothing, whatever was recorded there.
        if (!firstFileFound) tapeSlots.tape(0)->setWriteEnd(0);
        applySessionState(*state, transport);
    }
    if (keepAside) setAside(folder, unusable);
    std::printf("Session restored (%" PRId64 " tracks, head=%" PRId64 ", loop=%" PRId64 "..%" PRId64
                ")\n",
                n, state->headPos, state->loopIn, state->loopOut);
    return result;
}

} // namespace kr::SessionPersistence
