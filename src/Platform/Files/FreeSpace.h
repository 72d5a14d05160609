#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace kr {

// Bytes that an unprivileged writer can still put on the file system that
// holds `path`; nothing when that cannot be told.
std::optional<uintmax_t> freeSpace(const std::filesystem::path& path);

// Stands in a figure of its own for freeSpace() while it lives: the tests'
// way to a full disk where no small file system can be mounted.
class FreeSpaceOverride {
public:
    using Figure = std::function<std::optional<uintmax_t>(const std::filesystem::path&)>;

    explicit FreeSpaceOverride(Figure figure);
    ~FreeSpaceOverride();
    FreeSpaceOverride(const FreeSpaceOverride&) = delete;
    FreeSpaceOverride& operator=(const FreeSpaceOverride&) = delete;

private:
    Figure previous_;
};

} // namespace kr
