#pragma once

#include "OSC/OSCValue.h"
#include "State/PerformerTargets.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

class ActionRegistry;
class Actions;
class BindingStore;
class KerfinState;
enum class RuntimeFXPlacement : uint8_t;

// Where a received message goes, read from its address: the user's OSC
// bindings first, then the looper's tracks, effect slots, sampler, actions
// and performer targets. Unknown addresses are said on standard output, at
// most kUnknownLinesPerSecond lines a second. Routes on the main thread;
// valueTarget reads only what never changes and is callable from any thread.
class OSCRouteTable {
public:
    static constexpr int kUnknownLinesPerSecond = 20;

    // What the routes reach besides the looper; each may be absent.
    struct Reach {
        KerfinState* kerfinState = nullptr;
        ActionRegistry* registry = nullptr;
        BindingStore* bindingStore = nullptr;
    };

    explicit OSCRouteTable(Actions& actions);

    // One "/" off the front, then one of "kr/" or "korvalin/".
    static std::string normalizedPath(std::string_view address);
    // The target a message sets a value of (a level, a pan, an effect
    // parameter), by which a newer value replaces one still waiting.
    std::optional<std::string> valueTarget(std::string_view address) const;

    void route(const std::string& address, const std::vector<OSCValue>& args, const Reach& reach);

private:
    bool routeBinding(std::string_view path, const std::vector<OSCValue>& args, const Reach& reach);
    void routePath(const std::string& path, const std::string& address,
                   const std::vector<OSCValue>& args, const Reach& reach);
    void routeTrack(int64_t track, std::string_view sub, const std::vector<OSCValue>& args);
    void routeFX(RuntimeFXPlacement placement, int64_t slot, std::string_view cmd,
                 const std::vector<OSCValue>& args);
    void routeKerfin(std::string_view cmd, const std::vector<OSCValue>& args,
                     KerfinState* kerfinState);
    void sayUnknown(const std::string& line);

    Actions& actions_;
    PerformerTargets targets_;
    std::chrono::steady_clock::time_point unknownWindow_;
    int unknownShown_ = 0;
    uint64_t unknownHidden_ = 0;
};

} // namespace kr
