#include "State/SessionPersistence.h"

#include "Platform/DecimalText.h"
#include "Platform/ReadFile.h"
#include "Platform/StagedFile.h"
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

bool hasFullSize(const fs::path& file, const TapeBuffer& tape) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return !error &&
           size == static_cast<uintmax_t>(tape.length()) * TapeBuffer::kChannels * sizeof(float);
}

using StagedTapes = std::array<std::optional<StagedFile>, TapeSlots::kSlotCount>;

// Writes the tapes of the first n tracks (side A, then side B of each) beside
// their files, each with one write of its whole buffer, and checks their size.
// False when one of them failed.
bool stageTapes(const SessionFolder& folder, const TapeSlots& tapeSlots, int64_t n,
                StagedTapes& staged) {
    for (int64_t track = 0; track < n; ++track) {
        for (int64_t side : {0, 1}) {
            const int64_t slot = TapeSlots::slotIndex(side, track);
            const auto tape = tapeSlots.tape(slot);
            if (!tape) continue;
            auto file = StagedFile::write(folder.tapePath(slot), samplesOf(*tape));
            if (!file) {
                std::printf("Warning: failed to save tape: %s\n", file.error().c_str());
                return false;
            }
            if (!hasFullSize(file->stagedPath(), *tape)) return false;
            staged[static_cast<size_t>(slot)].emplace(std::move(*file));
        }
    }
    return true;
}

// Puts the staged tapes and then "session.json" in place and removes the
// tape files of every slot that was not saved.
bool commit(const SessionFolder& folder, StagedTapes& tapes, StagedFile& state) {
    for (auto& tape : tapes) {
        if (!tape) continue;
        if (auto done = tape->commit(); !done) {
            std::printf("Warning: failed to save tape: %s\n", done.error().c_str());
            return false;
        }
    }
    if (auto done = state.commit(); !done) {
        std::printf("Warning: failed to save session state: %s\n", done.error().c_str());
        return false;
    }
    // An old file of an empty slot would bring cleared audio back on restore.
    for (int64_t slot = 0; slot < TapeSlots::kSlotCount; ++slot) {
        std::error_code ignored;
        if (!tapes[static_cast<size_t>(slot)]) fs::remove(folder.tapePath(slot), ignored);
    }
    syncFolder(folder.path());
    return true;
}

// ---- restore

// The stored session, or nothing when the folder holds no complete session or
// "session.json" does not decode (printed).
std::optional<SessionState> readSession(const SessionFolder& folder) {
    if (!SessionFolder::isPresent(folder.statePath()) ||
        !SessionFolder::isPresent(folder.tapePath(0)))
        return std::nullopt;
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

// Loads the other tape files of the first n tracks into new tapes that replace
// their slots. Returns the files that exist but did not load; their slots stay
// as they were.
std::vector<fs::path> loadOtherTapes(const SessionFolder& folder, const SessionState& state,
                                     int64_t n, TransportState& transport, TapeSlots& tapeSlots) {
    std::vector<fs::path> unusable;
    const double seconds = secondsFor(state.tapeLength, state.sampleRate);
    const auto load = [&](int64_t slot) {
        const auto file = folder.tapePath(slot);
        if (!SessionFolder::isPresent(file)) return;
        auto tape = std::make_shared<TapeBuffer>(state.sampleRate, seconds);
        if (!tape->loadFromFile(file, recordedLength(state, slot))) {
            unusable.push_back(file);
            return;
        }
        // Held until after the lock, so that the replaced tape is freed outside it.
        const auto replaced = tapeSlots.tape(slot);
        std::lock_guard lock(transport);
        tapeSlots.install(slot, std::move(tape));
    };
    for (int64_t track = 1; track < n; ++track)
        load(TapeSlots::slotIndex(0, track));
    for (int64_t track = 0; track < n; ++track)
        load(TapeSlots::slotIndex(1, track));
    return unusable;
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
    folder.removeStagingLeftovers();

    const SessionState state = capture(transport, tapeSlots);
    auto text = state.encode();
    auto stagedState = text ? StagedFile::write(folder.statePath(), std::as_bytes(std::span(*text)))
                            : std::expected<StagedFile, std::string>(std::unexpect, text.error());
    if (!stagedState) {
        std::printf("Warning: failed to save session state: %s\n", stagedState.error().c_str());
        return false;
    }
    const int64_t n = *state.trackCount;
    StagedTapes stagedTapes;
    if (!stageTapes(folder, tapeSlots, n, stagedTapes)) return false;
    if (!commit(folder, stagedTapes, *stagedState)) return false;
    std::printf("Session saved (%" PRId64 " tracks)\n", n);
    return true;
}

bool restore(TransportState& transport, TapeSlots& tapeSlots,
             const std::optional<fs::path>& directory) {
    return restore(transport, tapeSlots, directory,
                   directory ? UnrestoredFiles::leave : UnrestoredFiles::setAside);
}

bool restore(TransportState& transport, TapeSlots& tapeSlots,
             const std::optional<fs::path>& directory, UnrestoredFiles unrestored) {
    const SessionFolder folder = folderFor(directory);
    const bool keepAside = unrestored == UnrestoredFiles::setAside;
    const auto refused = [&] {
        if (keepAside) setAside(folder, folder.presentFiles());
        return false;
    };

    const auto state = readSession(folder);
    if (!state || !fitsTransport(*state, transport)) return refused();
    // Track 1's side A is loaded into the tape in place; a failed load leaves it untouched.
    const auto first = tapeSlots.tape(0);
    if (!first || !first->loadFromFile(folder.tapePath(0), recordedLength(*state, 0)))
        return refused();

    const int64_t n = sessionTrackCount(state->trackCount);
    const auto unusable = loadOtherTapes(folder, *state, n, transport, tapeSlots);
    {
        std::lock_guard lock(transport);
        applyWriteEnds(*state, tapeSlots);
        applySessionState(*state, transport);
    }
    if (keepAside) setAside(folder, unusable);
    std::printf("Session restored (%" PRId64 " tracks, head=%" PRId64 ", loop=%" PRId64 "..%" PRId64
                ")\n",
                n, state->headPos, state->loopIn, state->loopOut);
    return true;
}

} // namespace kr::SessionPersistence
