#include "Platform/Qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <cassert>

namespace kr {

// Receives one event per batch of posted work and runs the batch; the event
// itself carries nothing.
class QtMainQueue::Waker final : public QObject {
public:
    explicit Waker(QtMainQueue& queue) : queue_(queue) {}
    bool event(QEvent*) override {
        queue_.drain();
        return true;
    }

private:
    QtMainQueue& queue_;
};

QtMainQueue::QtMainQueue() : waker_(std::make_unique<Waker>(*this)) {
    assert(QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread());
}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Work work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        wake = pending_.empty();
        pending_.push_back(std::move(work));
    }
    if (wake) QCoreApplication::postEvent(waker_.get(), new QEvent(QEvent::User));
}

// One item at a time, so that work which turns the event loop itself (a modal
// panel) still sees what was posted before it run first.
void QtMainQueue::drain() {
    for (;;) {
        Work work;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) return;
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        work();
    }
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
