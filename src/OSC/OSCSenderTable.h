#pragma once

#include <asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kr {

// The remote senders heard since the listener opened, at most kCapacity of
// them: a new sender beyond that replaces the one heard from least recently.
class OSCSenderTable {
public:
    static constexpr size_t kCapacity = 64;

    void heard(const asio::ip::udp::endpoint& sender);
    bool contains(const asio::ip::udp::endpoint& sender) const;
    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    struct Entry {
        asio::ip::udp::endpoint sender;
        uint64_t lastHeard = 0;
    };

    std::vector<Entry> entries_;
    uint64_t clock_ = 0;
};

} // namespace kr
