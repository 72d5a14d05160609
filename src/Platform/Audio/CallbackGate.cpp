/*
 * Pairs an open flag with a count of callbacks inside, so that closing can wait for them.
 */
#include "Platform/Audio/CallbackGate.h"

#include <thread>

namespace kr {

void CallbackGate::open() {
    open_.store(true);
}

void CallbackGate::close() {
    open_.store(false);
    while (inside_.load() != 0)
        std::this_thread::yield();
}

bool CallbackGate::enter() {
    // Counted before the flag is read; in the other order close() could see zero and return just
    // before this callback enters.
    inside_.fetch_add(1);
    if (open_.load()) return true;
    inside_.fetch_sub(1);
    return false;
}

void CallbackGate::leave() {
    inside_.fetch_sub(1);
}

} // namespace kr
