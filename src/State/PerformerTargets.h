#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace kr {

class Actions;

// The performer targets that MIDI mappings and OSC addresses share, by id:
// 19 toggles, 3 continuous targets taking 0...1 (input volume and play volume
// to 0...2, input pan to −1...1) and the cursor, a signed step in frames.
// The operations hold the actions, which outlive them.
struct PerformerTargets {
    template <class... Args>
    using Table = std::map<std::string, std::function<void(Args...)>, std::less<>>;

    Table<> toggles;
    Table<float> continuous;
    Table<int64_t> relative;

    explicit PerformerTargets(Actions& actions);
};

} // namespace kr
