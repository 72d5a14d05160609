#pragma once

#include "Audio/TapeSlots.h"
#include "Audio/TrackArray.h"

#include <cstdint>
#include <memory>

namespace kr {

// A view of one of the transport's per-cell arrays: an entry for each loop
// cell of each track, kept as a TrackArray's relaxed atomics. Entries are
// reached by track and cell only, so no reader can guess the layout wrong.
//
// Cell-major: the entries of one cell lie side by side for all tracks, as a
// buffer reads them.
template <class T> class CellArrayRef {
public:
    static constexpr int64_t kTracks = TapeSlots::kSlotCapacity;
    static constexpr int64_t kCellsPerTrack = 128;

    CellArrayRef() = default;

    T load(int64_t track, int64_t cell) const { return entries_.load(index(track, cell)); }
    void store(int64_t track, int64_t cell, T value) const {
        entries_.store(index(track, cell), value);
    }
    // Where the cell's run of entries begins, track 0 first and the other
    // tracks after it in order, for a hint to the cache; its values are load()'s.
    const T* cellRun(int64_t cell) const { return entries_.address(index(0, cell)); }

    bool operator==(const CellArrayRef&) const = default;

protected:
    explicit CellArrayRef(const TrackArrayRef<T>& entries) : entries_(entries) {}

private:
    static constexpr int64_t index(int64_t track, int64_t cell) { return cell * kTracks + track; }

    TrackArrayRef<T> entries_;
};

// The array itself: allocated once at its full size, freed with its owner.
template <class T> class CellArray : public CellArrayRef<T> {
public:
    explicit CellArray(T fill)
        : CellArray(std::make_unique<TrackArray<T>>(
              CellArrayRef<T>::kTracks * CellArrayRef<T>::kCellsPerTrack, fill)) {}
    CellArray(const CellArray&) = delete;
    CellArray& operator=(const CellArray&) = delete;

    const CellArrayRef<T>& ref() const { return *this; }

private:
    explicit CellArray(std::unique_ptr<TrackArray<T>> entries)
        : CellArrayRef<T>(entries->ref()), entries_(std::move(entries)) {}

    std::unique_ptr<TrackArray<T>> entries_;
};

} // namespace kr
