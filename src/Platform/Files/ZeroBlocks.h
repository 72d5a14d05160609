#pragma once

#include <cstddef>
#include <span>

namespace kr {

// The unit in which files are written or left as holes: a file system block.
constexpr size_t kZeroBlockBytes = 4096;

// Every byte is 0 (a float -0.0 is not).
bool allZero(std::span<const std::byte> bytes);

} // namespace kr
