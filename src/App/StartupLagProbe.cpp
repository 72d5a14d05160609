#include "App/KorvalinAppSteps.h"
#include "Audio/StartupMetrics.h"
#include "Platform/Queues/SerialQueue.h"

namespace kr {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLagProbePasses = 50;
constexpr auto kLagProbeInterval = std::chrono::milliseconds(100);

} // namespace

// How long the main thread took to run a job posted from elsewhere, worst of
// fifty tries 100 ms apart during the first seconds of start-up.
void KorvalinApp::startLagProbe() {
    if (!lagProbeQueue_) lagProbeQueue_ = std::make_unique<SerialQueue>("korvalin.lagprobe");
    lagProbe_ = {.run = lagProbe_.run + 1};
    probeLag();
}

void KorvalinApp::probeLag() {
    std::weak_ptr<KorvalinApp*> weak = self_;
    lagProbeQueue_->postAfter(kLagProbeInterval, [weak, run = lagProbe_.run] {
        const Clock::time_point sent = Clock::now();
        MainQueue::main().post([weak, run, sent] {
            auto self = weak.lock();
            if (!self || (*self)->lagProbe_.run != run) return;
            LagProbe& probe = (*self)->lagProbe_;
            probe.worst = std::max(probe.worst, secondsSince(sent));
            if (++probe.passes < kLagProbePasses)
                (*self)->probeLag();
            else
                StartupMetrics::record(timingLine("UI worst dispatch lag", probe.worst));
        });
    });
}

} // namespace kr
