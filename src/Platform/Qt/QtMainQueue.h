#pragma once

#include "Platform/Queues/MainQueue.h"

#include <QObject>
#include <QSocketNotifier>
#include <deque>
#include <memory>
#include <mutex>

namespace kr {

// The main queue on Qt's event loop: work runs on the thread of the
// application object, in the order it was posted; delayed work runs on a
// precise timer unless its token was cancelled. Make it on the main thread
// once the application object exists; work still queued when it dies is dropped.
class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;

    void post(Work work) override;
    CancelToken postAfter(Duration delay, Work work) override;
    bool isMainThread() const override;

private:
    void startTimer(Duration delay, CancelToken token, Work work);
    void drain();

    QObject context_;
    // Posted work waits here and the main thread is woken through an event
    // counter: no Qt object is made on the posting thread, and the hand-over
    // is under our own lock, visible to race checks.
    std::mutex mutex_;
    std::deque<Work> pending_;
    int wakeFd_;
    std::unique_ptr<QSocketNotifier> wake_;
};

} // namespace kr
