/*
 * Keeps three things in agreement: the stored switch, the sender and the status line. Before
 * attach() a toggle is just stored and shown; attach() then reads it back, builds the sender and
 * gives it to the engine, and from there setEnabled() drives the sender directly. The store and
 * the engine share ownership of the sender, so the status callback must not rely on the store
 * being alive.
 */
#include "State/LANBroadcastStore.h"

#include "Audio/AudioEngine.h"
#include "KorvalinStream/VXDeviceName.h"
#include "KorvalinStream/VXStreamIdentity.h"
#include "Platform/Queues/MainQueue.h"
#include "State/LANBroadcastSender.h"

#include <algorithm>
#include <mutex>

namespace kr {

LANBroadcastStore::LANBroadcastStore(UserDefaults& defaults) : defaults_(defaults) {
}

LANBroadcastStore::~LANBroadcastStore() {
    // The engine may hold the sender longer; its callbacks stop here.
    if (sender_) sender_->sender().setOnStatusChange(nullptr);
}

void LANBroadcastStore::attach(AudioEngine& engine) {
    MainQueue::assertMainThread();
    const auto identity = VXStream::identity(kApp, defaults_, std::nullopt);
    // A new identity (a copied machine, a lost file) never broadcasts by itself.
    if (identity.wasReset) defaults_.set(kKey, false);
    // Read after the reset above, so a new identity comes up as off; a key that was never stored
    // also counts as off.
    enabled_ = defaults_.get<bool>(kKey).value_or(false);

    auto config = VXStreamSender::Config::make(kApp, kAppName, VXStream::Kind::output,
                                               VXStream::TimeRef::output,
                                               VXDeviceName::current(defaults_), identity.sid);
    TransportState& transport = *engine.transport();
    double rate = 0;
    {
        std::lock_guard lock(transport);
        rate = transport.sampleRate;
    }
    // A rate of 44100 gives a ring for 192000, while 384000 is kept as it is.
    sender_ = std::make_shared<LANBroadcastSender>(std::move(config), kMaxFrames,
                                                   std::max(rate, kMinRingRate));
    sender_->sender().setOnStatusChange(
        [weak = std::weak_ptr(self_)](const VXStreamSender::Status& status) {
            if (auto store = weak.lock()) (*store)->statusLine_ = status.line();
        });
    engine.setLanSender(sender_);
    // The status callback is already installed here, before the sender's first start.
    if (enabled_.get()) {
        sender_->sender().start();
        sender_->sender().pause();
    }
}

void LANBroadcastStore::setEnabled(bool on) {
    MainQueue::assertMainThread();
    enabled_ = on;
    defaults_.set(kKey, on);
    if (!sender_) {
        statusLine_ = on ? kWaiting : kOff;
        return;
    }
    VXStreamSender& sender = sender_->sender();
    if (on)
        sender.start();
    else
        sender.stop();
    statusLine_ = sender.status().line();
}

} // namespace kr
