#pragma once

#include "Kit/VXTraining.h"
#include "Platform/Queues/Observable.h"
#include "Platform/Settings/UserDefaults.h"

#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kr {

// The user's progress through the training tracks, meant to be kept in the
// user defaults under its three keys. Holds its state only: the program shows
// no training yet, so nothing makes or drives a store. Main thread only.
class VXTrainingStore {
public:
    VXTrainingStore(std::string doneKey, std::string unseenKey, std::string foundKey,
                    UserDefaults& defaults, std::optional<std::string> legacyFoundIn,
                    std::vector<VXTraining::Track> tracks);

    const std::string doneKey;
    const std::string unseenKey;
    const std::string foundKey;
    UserDefaults& defaults;
    std::optional<std::string> legacyFoundIn;
    std::vector<VXTraining::Track> tracks;
    Observable<std::set<std::string>> done;
    Observable<std::set<std::string>> unseen;
    Observable<std::map<std::string, std::string>> foundIn;
    Observable<bool> showing{false};
    std::set<std::string> guidedStepIDs;
    std::function<void(const std::string& stepID)> onGuide;
    std::function<void()> onReset;
    Observable<std::optional<VXTraining::Step>> tab;

private:
    // The pending job that will hide what is shown; dropping the handle
    // leaves the job alone.
    QPointer<QTimer> hideTask_;
};

} // namespace kr
