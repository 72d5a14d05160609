#pragma once

#include "Platform/Queues/Observable.h"

#include <functional>
#include <utility>
#include <vector>

namespace kr {

// Observables stored under a lock that another thread reads them under, and
// told of their change once the lock is released.
class KerfinChanges {
public:
    template <class T, ChangeTest test, class V>
    void set(Observable<T, test>& observable, V value) {
        if (observable.setQuietly(T(std::move(value))))
            pending_.push_back([&observable] { observable.notify(); });
    }
    void notify() {
        for (auto& tell : pending_)
            tell();
    }

private:
    std::vector<std::function<void()>> pending_;
};

} // namespace kr
