/*
 * Loads plug-in units asynchronously for slot keys and keeps the finished ones in a map.
 * instantiate() clears the key, takes a generation number and asks the component layer for the
 * unit. The answer is posted to the main queue, where finishLoad() compares generations, offers
 * the format, allocates render resources and stores the unit before reporting it. unload() and a
 * rekey() that moves a unit bump generations too, which is how they cancel a pending load.
 */
#include "Audio/AUPluginHost.h"

#include "Audio/AUHostError.h"
#include "Platform/Text/DecimalText.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace kr {

AUPluginHost::AUPluginHost(PluginComponents& components, MainQueue& mainQueue, double sampleRate,
                           uint32_t maxFrames)
    : components_(components), mainQueue_(mainQueue), sampleRate_(sampleRate),
      maxFrames_(maxFrames), self_(std::make_shared<AUPluginHost*>(this)) {
}

uint64_t AUPluginHost::loadGeneration(std::string_view slotKey) const {
    const auto found = loadGenerations_.find(slotKey);
    return found == loadGenerations_.end() ? 0 : found->second;
}

std::optional<PluginDescription> AUPluginHost::loadingDescription(std::string_view slotKey) const {
    const auto found = loadsInFlight_.find(slotKey);
    if (found == loadsInFlight_.end()) return std::nullopt;
    return found->second;
}

// Drops the in-flight record along with the old generation, since that load can no longer finish.
// A key never used starts from 0, so its first bump returns 1.
uint64_t AUPluginHost::bumpGeneration(const std::string& slotKey) {
    loadsInFlight_.erase(slotKey);
    return ++loadGenerations_[slotKey];
}

void AUPluginHost::unload(const std::string& slotKey) {
    MainQueue::assertMainThread();
    bumpGeneration(slotKey);
    // The extracted node keeps the unit alive while its resources are released; the host's
    // reference ends with the node.
    const auto node = loadedUnits_.extract(slotKey);
    if (node) node.mapped()->deallocateRenderResources();
}

void AUPluginHost::instantiate(const PluginDescription& description, const std::string& slotKey,
                               Completion completion) {
    MainQueue::assertMainThread();
    unload(slotKey);
    // unload() has already bumped once, so on a fresh key this load carries generation 2.
    const uint64_t generation = bumpGeneration(slotKey);
    // Must follow the bump, which erases this entry.
    loadsInFlight_[slotKey] = description;
    // The answer comes on the component layer's thread: only hand it on.
    components_.instantiate(
        description, {sampleRate_, maxFrames_},
        [weakSelf = std::weak_ptr(self_), queue = &mainQueue_, slotKey, generation,
         completion = std::move(completion)](PluginComponents::Result instantiated) mutable {
            queue->post([weakSelf, slotKey = std::move(slotKey), generation,
                         completion = std::move(completion),
                         instantiated = std::move(instantiated)]() mutable {
                const auto self = weakSelf.lock();
                if (!self) return;
                (*self)->finishLoad(slotKey, generation, std::move(instantiated), completion);
            });
        });
}

void AUPluginHost::finishLoad(const std::string& slotKey, uint64_t generation,
                              PluginComponents::Result instantiated, const Completion& completion) {
    // Compared before the in-flight record is erased, because a stale answer must not remove a
    // newer load's record. If a second instantiate() has moved the key from 2 to 4, the answer
    // carrying 2 ends here and its completion is not called.
    if (loadGeneration(slotKey) != generation) {
        std::printf("[AUHost] stale load for %s discarded (slot moved on mid-instantiate)\n",
                    slotKey.c_str());
        return;
    }
    loadsInFlight_.erase(slotKey);
    // A success holding a null unit becomes an error, so the dereference below is valid.
    if (instantiated && !*instantiated)
        instantiated = std::unexpected(pluginError(AUHostError::instantiationFailed));
    if (!instantiated) {
        std::printf("[AUHost] instantiate FAILED for %s: %s\n", slotKey.c_str(),
                    instantiated.error().printed().c_str());
        completion(std::unexpected(instantiated.error()));
        return;
    }
    std::shared_ptr<PluginUnit> unit = std::move(*instantiated);
    auto ready = configureFormat(*unit);
    if (ready) ready = unit->allocateRenderResources();
    if (!ready) {
        std::printf("[AUHost] configure/allocate FAILED for %s: %s\n", slotKey.c_str(),
                    ready.error().printed().c_str());
        completion(std::unexpected(ready.error()));
        return;
    }
    // Stored before completion runs, so the callback already finds the unit in loadedUnits().
    loadedUnits_[slotKey] = unit;
    std::printf("[AUHost] loaded %s into %s\n", unit->componentName().value_or("?").c_str(),
                slotKey.c_str());
    completion(std::move(unit));
}

std::expected<void, PluginError> AUPluginHost::configureFormat(PluginUnit& unit) const {
    // A NaN, infinite, zero or negative rate is the one case that fails this step; a bus format
    // the unit refuses does not.
    if (!std::isfinite(sampleRate_) || sampleRate_ <= 0)
        return std::unexpected(pluginError(AUHostError::formatNegotiationFailed));
    const StreamFormat stereo{sampleRate_, 2};
    if (unit.busCount(BusScope::input) > 0) offerFormat(unit, BusScope::input, stereo);
    if (unit.busCount(BusScope::output) > 0) offerFormat(unit, BusScope::output, stereo);
    return {};
}

// A refusal is only reported: the unit renders in its own format.
void AUPluginHost::offerFormat(PluginUnit& unit, BusScope scope, const StreamFormat& format) const {
    const auto set = unit.setBusFormat(scope, 0, format);
    if (set) return;
    const StreamFormat own = unit.busFormat(scope, 0);
    std::printf("[AUHost] format set failed (%s), AU default: %s\n", set.error().message.c_str(),
                own.description().c_str());
    if (own.sampleRate != sampleRate_)
        std::printf("[AUHost] WARNING: sample rate mismatch (%s vs %s)\n",
                    decimalText(own.sampleRate).c_str(), decimalText(sampleRate_).c_str());
}

void AUPluginHost::rekey(const std::string& from, const std::string& to) {
    MainQueue::assertMainThread();
    if (loadedUnits_.contains(to)) return;
    auto node = loadedUnits_.extract(from);
    if (!node) return;
    // Without the bumps, a load finishing later for `to` would replace the moved unit. They follow
    // both checks, so a move that does nothing leaves pending loads valid.
    bumpGeneration(from);
    bumpGeneration(to);
    node.key() = to;
    loadedUnits_.insert(std::move(node));
}

std::vector<AUComponentInfo> AUPluginHost::discover(uint32_t type,
                                                    std::string_view typeName) const {
    return discoverAUComponents(components_, type, typeName);
}

} // namespace kr
