#pragma once

#include <jack/types.h>
#include <string>
#include <string_view>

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
void closeJackClient(jack_client_t* client);
// From a shutdown callback: never blocks.
void noteJackServerLost();

} // namespace kr
