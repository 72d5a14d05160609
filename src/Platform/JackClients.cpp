#include "Platform/JackClients.h"

#include <atomic>
#include <jack/jack.h>
#include <mutex>

namespace kr {

namespace {

void silent(const char*) {
}

struct Clients {
    Clients() {
        jack_set_error_function(&silent);
        jack_set_info_function(&silent);
    }
    std::mutex mutex; // opens and closes, never shutdown callbacks
    int open = 0;
    // Set from shutdown callbacks, so not under the mutex: a close holds it
    // while it joins the thread that runs the callback.
    std::atomic<bool> serverLost{false};
};

Clients& clients() {
    static Clients instance;
    return instance;
}

} // namespace

jack_client_t* openJackClient(const std::string& name, const std::string& serverName) {
    Clients& all = clients();
    std::lock_guard lock(all.mutex);
    if (all.open == 0)
        all.serverLost.store(false);
    else if (all.serverLost.load())
        return nullptr;
    jack_status_t status{};
    jack_client_t* client =
        serverName.empty()
            ? jack_client_open(name.c_str(), JackNoStartServer, &status)
            : jack_client_open(name.c_str(), JackOptions(JackNoStartServer | JackServerName),
                               &status, serverName.c_str());
    if (client) ++all.open;
    return client;
}

void closeJackClient(jack_client_t* client) {
    Clients& all = clients();
    std::lock_guard lock(all.mutex);
    jack_client_close(client);
    --all.open;
}

void noteJackServerLost() {
    clients().serverLost.store(true);
}

} // namespace kr
