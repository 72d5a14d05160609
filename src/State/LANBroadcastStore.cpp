#include "State/LANBroadcastStore.h"

namespace kr {

LANBroadcastStore::LANBroadcastStore(UserDefaults& defaults) : defaults_(defaults) {
}

void LANBroadcastStore::attach(AudioEngine&) {
    enabled_ = defaults_.get<bool>(kKey).value_or(false);
    showSwitch();
}

void LANBroadcastStore::setEnabled(bool on) {
    enabled_ = on;
    defaults_.set(kKey, on);
    showSwitch();
}

void LANBroadcastStore::showSwitch() {
    statusLine_ = enabled_.get() ? kWaiting : kOff;
}

} // namespace kr
