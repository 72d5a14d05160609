#pragma once

#include "Platform/MainQueue.h"

#include <QObject>

namespace kr {

// The main queue on Qt's event loop: work runs on the thread of the
// application object, in the order it was posted; delayed work runs on a
// precise timer unless its token was cancelled. Make it on the main thread
// once the application object exists; work still queued when it dies is dropped.
class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();

    void post(Work work) override;
    CancelToken postAfter(Duration delay, Work work) override;
    bool isMainThread() const override;

private:
    void startTimer(Duration delay, CancelToken token, Work work);

    QObject context_;
};

} // namespace kr
