#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace kr {

// A view of one preallocated per-track array of the transport. The render
// reads and writes elements without the transport lock while commands change
// them under it, so every element is loaded and stored whole as a relaxed
// atomic. Copying the view copies the address, never the contents; two views
// are equal when they show the same array.
template <class T> class TrackArrayRef {
    static_assert(std::atomic_ref<T>::is_always_lock_free, "the render must never block");

public:
    TrackArrayRef() = default;

    T load(int64_t index) const {
        return std::atomic_ref<T>(data_[index]).load(std::memory_order_relaxed);
    }
    void store(int64_t index, T value) const {
        std::atomic_ref<T>(data_[index]).store(value, std::memory_order_relaxed);
    }
    int64_t size() const { return size_; }
    // Where an element lies, for a hint to the cache; its value is load()'s.
    const T* address(int64_t index) const { return data_ + index; }

    bool operator==(const TrackArrayRef&) const = default;

protected:
    TrackArrayRef(T* data, int64_t size) : data_(data), size_(size) {}

private:
    T* data_ = nullptr;
    int64_t size_ = 0;
};

// The array itself: allocated once at its full size, never reallocated, freed
// with its owner. Its views stay valid for as long as it lives.
template <class T> class TrackArray : public TrackArrayRef<T> {
public:
    TrackArray(int64_t size, T fill) : TrackArray(filled(size, fill), size) {}
    TrackArray(const TrackArray&) = delete;
    TrackArray& operator=(const TrackArray&) = delete;

    const TrackArrayRef<T>& ref() const { return *this; }

private:
    TrackArray(std::unique_ptr<T[]> storage, int64_t size)
        : TrackArrayRef<T>(storage.get(), size), storage_(std::move(storage)) {}

    static std::unique_ptr<T[]> filled(int64_t size, T fill) {
        auto storage = std::make_unique<T[]>(static_cast<size_t>(size));
        for (int64_t i = 0; i < size; ++i)
            storage[i] = fill;
        return storage;
    }

    std::unique_ptr<T[]> storage_;
};

} // namespace kr
