#pragma once

#include "Platform/Queues/Subscription.h"

class QObject;

namespace kr {

// Keeps the subscription for as long as the object lives: it ends when the
// object is destroyed. Main thread only.
void tieSubscription(QObject& owner, Subscription subscription);

} // namespace kr
