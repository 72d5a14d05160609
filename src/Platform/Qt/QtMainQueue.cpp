#include "Platform/Qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <cassert>

namespace kr {

QtMainQueue::QtMainQueue() {
    assert(QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread());
}

void QtMainQueue::post(Work work) {
    QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

CancelToken QtMainQueue::postAfter(Duration delay, Work work) {
    CancelToken token;
    if (isMainThread())
        startTimer(delay, token, std::move(work));
    else
        post([this, delay, token, work = std::move(work)]() mutable {
            startTimer(delay, token, std::move(work));
        });
    return token;
}

bool QtMainQueue::isMainThread() const {
    return QThread::currentThread() == context_.thread();
}

void QtMainQueue::startTimer(Duration delay, CancelToken token, Work work) {
    // Qt's timers count whole milliseconds; never run early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
    QTimer::singleShot(std::max(ms, std::chrono::milliseconds(0)), Qt::PreciseTimer, &context_,
                       [token, work = std::move(work)] {
                           if (!token.isCancelled()) work();
                       });
}

} // namespace kr
