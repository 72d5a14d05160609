/*
 * Hands work from other threads to the thread of Qt's application object. A post fills a locked
 * deque and writes to an event descriptor, and a socket notifier on that descriptor then drains
 * the deque from the event loop. Delayed work goes to a Qt single-shot timer instead, started on
 * the main thread whichever thread asked for it.
 */
#include "Platform/Qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <cassert>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kr {

QtMainQueue::QtMainQueue() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    assert(QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread());
    assert(wakeFd_ >= 0);
    wake_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(wake_.get(), &QSocketNotifier::activated, &context_, [this] {
        // The read sets the counter back to zero; otherwise the descriptor stays readable and the
        // notifier keeps firing. It comes before the drain, so a post that arrives as the drain
        // ends still leaves a fresh wake-up behind.
        uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wakeFd_, &count, sizeof count);
        drain();
    });
}

QtMainQueue::~QtMainQueue() {
    // The notifier goes first, so that it never watches a closed descriptor.
    wake_.reset();
    ::close(wakeFd_);
}

void QtMainQueue::post(Work work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // Only a post that finds the deque empty has to wake the main thread: three posts before a
        // drain cost one write, and the drain takes all three.
        wake = pending_.empty();
        pending_.push_back(std::move(work));
    }
    if (wake) {
        const uint64_t one = 1;
        [[maybe_unused]] const auto put = ::write(wakeFd_, &one, sizeof one);
    }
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
    // Made here and shared by copy, so the caller can cancel even before the main thread has
    // started the timer.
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
    // A delay of 1.2 ms waits 2 ms, and a negative one counts as zero. With context_ as the
    // receiver, a timer still running when the queue is destroyed does not call its work.
    QTimer::singleShot(std::max(ms, std::chrono::milliseconds(0)), Qt::PreciseTimer, &context_,
                       [token, work = std::move(work)] {
                           if (!token.isCancelled()) work();
                       });
}

} // namespace kr
