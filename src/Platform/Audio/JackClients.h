#pragma once

#include "Platform/Audio/CallbackGate.h"

#include <chrono>
#include <functional>
#include <jack/types.h>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kr {

// Every JACK client of the process opens and closes here. Once a server has
// gone away, libjack's next open deletes every client still open, under the
// feet of their owners; so after a loss no client opens until the lost ones
// are closed, which their owners do from the main queue or their own thread.
//
// Every libjack call that can wait on a server or on libjack's own locks
// (open, activate, deactivate, close, port registration, connections, port
// lists) runs on a thread of its own and is waited for at most kJackCallBound.
// A call that takes longer is left behind with its client (never freed while
// libjack may still use it), one line says so, and until it returns every
// such call fails at once: it most likely waits on a lock, or on a stopped
// server, that the next call would wait on too. A close refused so is made
// once the calls left behind have returned (libjack deactivates an active
// client first), and so is the close of a client whose open came too late.

// Our clients' names start with this; they are not devices.
inline constexpr std::string_view kJackClientPrefix = "korvalin-";

inline constexpr std::chrono::seconds kJackCallBound{2};

// The libjack calls that can wait; tests put in calls that never return.
struct JackCalls {
    // serverName: empty for JACK's default server; never starts one.
    std::function<jack_client_t*(const std::string& name, const std::string& serverName)> open;
    std::function<int(jack_client_t*)> activate;
    std::function<int(jack_client_t*)> deactivate;
    std::function<int(jack_client_t*)> close;
    std::function<jack_port_t*(jack_client_t*, const std::string& name, const char* type,
                               unsigned long flags)>
        registerPort;
    std::function<int(jack_client_t*, const std::string& source, const std::string& destination)>
        connect;
    std::function<int(jack_client_t*, const std::string& source, const std::string& destination)>
        disconnect;
    // The full names of the ports of a type whose flags include `flags`.
    std::function<std::vector<std::string>(jack_client_t*, const char* type, unsigned long flags)>
        portNames;
};
// libjack's own.
JackCalls libjackCalls();
// Replaces the calls with a copy of them (tests); nullptr goes back to
// libjack's. Calls already made keep the ones they started with.
void installJackCalls(const JackCalls* calls);

// True while a call left behind has not returned.
bool jackCallsHang();

// Opens a client on a running server (never starts one); nullptr when no
// server answers, when the open was left behind, or while clients of a lost
// server are still open. libjack's own messages are silenced for the process,
// as a missing server is routine.
jack_client_t* openJackClient(const std::string& name, const std::string& serverName);
// libjack's result, or nothing when the call was left behind or refused for
// one that was (the client must then be closed, which waits for them).
std::optional<int> activateJackClient(jack_client_t* client);
std::optional<int> deactivateJackClient(jack_client_t* client);
std::optional<jack_port_t*> registerJackPort(jack_client_t* client, const std::string& name,
                                             const char* type, unsigned long flags);
std::optional<int> connectJackPorts(jack_client_t* client, const std::string& source,
                                    const std::string& destination);
std::optional<int> disconnectJackPorts(jack_client_t* client, const std::string& source,
                                       const std::string& destination);
std::optional<std::vector<std::string>> jackPortNames(jack_client_t* client, const char* type,
                                                      unsigned long flags);
// `callbacks` is what the client's callbacks were given: it lives until the
// close has returned. After a loss, pass the thread that reported it: the
// close first waits (at most half a second) until that thread has ended, as
// libjack cancels its threads asynchronously and one cancelled while it exits
// corrupts the heap. False when the close did not return in time, or waits
// for the calls left behind (the client stays open until then).
bool closeJackClient(jack_client_t* client, std::shared_ptr<void> callbacks = {},
                     pid_t lossThread = 0);
// For a client whose server has run no cycle for kJackCallBound: a stopped
// process, which libjack never reports as it does a dead one. The close runs
// on a thread of its own, not waited for, as a call left behind, so that every
// later call fails at once until the server answers again. One line says so,
// and every loss listener hears of it (with no thread) as of a server gone.
void closeJackClientOfStalledServer(jack_client_t* client, std::shared_ptr<void> callbacks);
// From a callback on a client's notification thread, never on its process
// thread (which must stay cancellable while it waits for a dead server):
// from then on a close cancels the thread only where unwinding is safe.
void makeJackThreadSafeToCancel();
// From a shutdown callback, in a JackCallbackScope, also when the owner is
// closing: never blocks. Makes the calling thread safe to cancel (it ends
// soon anyway), tells every loss listener and returns its id.
pid_t noteJackServerLost();

// Hears every loss that any client of the process reports, on the reporting
// JACK thread, with that thread's id (0 for a stalled server, reported by a
// thread of ours); it must only hand the news on. A client whose own shutdown
// callback did not come (libjack misses one now and then when the server dies
// mid-call) learns this way that its server is gone.
using JackLossListener = std::function<void(pid_t lossThread)>;
int addJackLossListener(JackLossListener listener);
// Once this returns, the listener is not running and is never called again.
void removeJackLossListener(int token);

// Opens every callback of ours: libjack cancels its threads asynchronously
// when a client closes or deactivates, and a callback cancelled inside a lock,
// malloc or the unit's render would leave them broken. A cancel that comes
// meanwhile takes effect when the scope ends, where nothing of ours is held:
// it unwinds out of the destructor, which must therefore not be noexcept (a
// noexcept one ends the process with "terminate called without an active
// exception"), nor may any callback that opens a scope be.
class JackCallbackScope {
public:
    JackCallbackScope() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~JackCallbackScope() noexcept(false) { pthread_setcancelstate(previous_, nullptr); }
    JackCallbackScope(const JackCallbackScope&) = delete;
    JackCallbackScope& operator=(const JackCallbackScope&) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

// What a client's callbacks get as their context: the owner behind a gate,
// shut before the client closes. A client left behind keeps its link, and
// the shut gate keeps libjack's threads away from an owner that may be gone.
template <class Owner> class JackCallbackLink {
public:
    explicit JackCallbackLink(Owner& owner) : owner_(owner) { gate_.open(); }

    // Runs `reach` with the owner unless the gate is shut (then false); in a
    // scope, so that a cancel never leaves the gate held.
    template <class Reach> static bool reach(void* context, Reach reach) {
        JackCallbackScope scope;
        auto& link = *static_cast<JackCallbackLink*>(context);
        CallbackGate::Pass pass(link.gate_);
        if (pass) reach(link.owner_);
        return static_cast<bool>(pass);
    }
    // Returns once no callback reaches the owner.
    void shut() { gate_.close(); }

private:
    Owner& owner_;
    CallbackGate gate_;
};

// Activates a client whose callbacks reach their owner through `link`, and
// closes it when that fails.
template <class Owner>
bool activateOrClose(jack_client_t* client, const std::shared_ptr<JackCallbackLink<Owner>>& link) {
    if (activateJackClient(client) == 0) return true;
    link->shut();
    closeJackClient(client, link);
    return false;
}

} // namespace kr
