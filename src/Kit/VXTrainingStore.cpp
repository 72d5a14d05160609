/*
 * Sets up a store by moving the keys, legacy value and tracks into it. The defaults are held by
 * reference, so they must outlive the store.
 */
#include "Kit/VXTrainingStore.h"

namespace kr {

VXTrainingStore::VXTrainingStore(std::string doneKey, std::string unseenKey, std::string foundKey,
                                 UserDefaults& defaults, std::optional<std::string> legacyFoundIn,
                                 std::vector<VXTraining::Track> tracks)
    : doneKey(std::move(doneKey)), unseenKey(std::move(unseenKey)), foundKey(std::move(foundKey)),
      defaults(defaults), legacyFoundIn(std::move(legacyFoundIn)), tracks(std::move(tracks)) {
}

} // namespace kr
