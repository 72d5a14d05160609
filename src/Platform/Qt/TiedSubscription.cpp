#include "Platform/Qt/TiedSubscription.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <cassert>

namespace kr {

namespace {

// A child of the owner, so Qt destroys it, and ends the subscription, with the owner.
class SubscriptionHolder final : public QObject {
public:
    SubscriptionHolder(QObject& owner, Subscription subscription)
        : QObject(&owner), subscription_(std::move(subscription)) {}

private:
    Subscription subscription_;
};

} // namespace

void tieSubscription(QObject& owner, Subscription subscription) {
    assert(QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread());
    new SubscriptionHolder(owner, std::move(subscription));
}

} // namespace kr
