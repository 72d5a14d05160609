#pragma once

#include <cstddef>
#include <functional>

namespace kr {

// Folds values one by one into a hash, for records whose hash covers a list.
class Hasher {
public:
    template <class T> Hasher& combine(const T& value) {
        seed_ ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed_ << 6) + (seed_ >> 2);
        return *this;
    }
    size_t value() const { return seed_; }

private:
    size_t seed_ = 0;
};

} // namespace kr
