#pragma once

#include <functional>
#include <jack/types.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kr {

// Every JACK client of the process opens and closes here. Once a server has
// gone away, libjack's next open deletes every client still open, under the
// feet of their owners; so after a loss no client opens until the lost ones
// are closed, which their owners do from the main queue or their own thread.

// Our clients' names start with this; they are not devices.
inline constexpr std::string_view kJackClientPrefix = "korvalin-";

// Opens a client on a running server (never starts one); nullptr when no
// server answers, or while clients of a lost server are still open. Empty
// serverName: JACK's default server. libjack's own messages are silenced for
// the process, as a missing server is routine.
jack_client_t* openJackClient(const std::string& name, const std::string& serverName);
// After a loss, pass the thread that reported it: the close first waits (at
// most half a second) until that thread has ended, as libjack cancels its
// threads asynchronously and one cancelled while it exits corrupts the heap.
void closeJackClient(jack_client_t* client, pid_t lossThread = 0);
// From a shutdown callback: never blocks. Tells every loss listener and
// returns the calling thread's id.
pid_t noteJackServerLost();

// Hears every loss that any client of the process reports, on the reporting
// JACK thread, with that thread's id; it must only hand the news on. A client
// whose own shutdown callback did not come (libjack misses one now and then
// when the server dies mid-call) learns this way that its server is gone.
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

} // namespace kr
