#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <system_error>
#include <utility>

namespace kr {

// The folders one scan of the library goes into, links followed: each at most
// once, and never one that holds a root of the scan or lies above it, so that
// a link to "/", to the home folder or back up the tree leads nowhere.
class WalkedFolders {
public:
    explicit WalkedFolders(std::span<const std::filesystem::path> roots);

    // Whether the walk goes into `folder`; true notes it as entered. False
    // with `error` set when the folder cannot be looked at.
    bool enter(const std::filesystem::path& folder, std::error_code& error);

private:
    using Identity = std::pair<uint64_t, uint64_t>; // device, inode
    std::set<Identity> above_;
    std::set<Identity> entered_;
};

} // namespace kr
