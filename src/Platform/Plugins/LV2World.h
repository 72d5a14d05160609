#pragma once

#include "Platform/Plugins/LV2UridMap.h"

#include <lilv/lilv.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kr {

struct LilvNodeDeleter {
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
struct LilvNodesDeleter {
    void operator()(LilvNodes* nodes) const { lilv_nodes_free(nodes); }
};
using LilvNodePtr = std::unique_ptr<LilvNode, LilvNodeDeleter>;
using LilvNodesPtr = std::unique_ptr<LilvNodes, LilvNodesDeleter>;

// The process's one lilv world: every LV2 bundle on LV2_PATH (lilv's default
// folders when it is unset), loaded once. lilv is not thread-safe, and it reads
// plug-in data lazily, so every call into the world, a plug-in of it, or an
// instance's creation and release happens inside locked(). Instances must be
// released before the world.
class LV2World {
public:
    // The URIs the host asks about, made once.
    struct Nodes {
        explicit Nodes(LilvWorld* world);
        LilvNodePtr audioPort, controlPort, atomPort, cvPort, inputPort, outputPort;
        LilvNodePtr midiEvent, instrumentPlugin, generatorPlugin, rdfType, doapName, x11UI;
    };

    LV2World();
    ~LV2World();
    LV2World(const LV2World&) = delete;
    LV2World& operator=(const LV2World&) = delete;

    template <class Work> decltype(auto) locked(Work&& work) const {
        std::lock_guard lock(mutex_);
        return std::forward<Work>(work)();
    }

    // Inside locked() only.
    LilvWorld* world() const { return world_; }
    const Nodes& nodes() const { return *nodes_; }
    const LilvPlugins* plugins() const { return lilv_world_get_all_plugins(world_); }
    // The installed plug-in with this URI, or null.
    const LilvPlugin* plugin(std::string_view uri) const;
    // The plug-in's doap:name; read directly, since lilv warns on standard
    // error when it looks for a name that is not there.
    std::optional<std::string> name(const LilvPlugin* plugin) const;
    // Whether the plug-in is of `pluginClass` or one of its subclasses.
    bool isKindOf(const LilvPlugin* plugin, const LilvNode* pluginClass) const;
    // A node's text, when there is a node.
    static std::optional<std::string> text(const LilvNodePtr& node);

    // Any thread; it has a lock of its own.
    LV2UridMap& urids() { return urids_; }

private:
    bool descendsFrom(const LilvNode* type, const LilvNode* pluginClass) const;

    mutable std::mutex mutex_;
    LilvWorld* world_;
    std::unique_ptr<Nodes> nodes_;
    LV2UridMap urids_;
};

} // namespace kr
