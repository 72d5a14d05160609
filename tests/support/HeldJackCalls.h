#pragma once

#include "Platform/Audio/JackClients.h"

#include <initializer_list>
#include <memory>

namespace kr::test {

// libjack's calls with some of them held: a held call does not return until
// release(), as one that waits on a lock a killed process holds. Installed
// while the object lives; it releases them when it goes and waits until they
// have returned. A released open gives no client unless told to open one;
// the others then do what libjack does.
class HeldJackCalls {
public:
    enum class Call { open, activate, deactivate, close, registerPort, connect };
    enum class ReleasedOpen { givesNoClient, opens };

    explicit HeldJackCalls(std::initializer_list<Call> held,
                           ReleasedOpen releasedOpen = ReleasedOpen::givesNoClient);
    ~HeldJackCalls();
    HeldJackCalls(const HeldJackCalls&) = delete;
    HeldJackCalls& operator=(const HeldJackCalls&) = delete;

    // The held calls that came in so far.
    int entered() const;
    void release();

private:
    struct Hold;

    std::shared_ptr<Hold> hold_;
    JackCalls calls_;
};

} // namespace kr::test
