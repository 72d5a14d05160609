/*
 * Counts the process's open JACK clients and bars new ones between a server loss and the last
 * close. A shutdown callback sets the loss flag and tells the listeners; their owners then close,
 * and the first open at a count of zero clears the flag. Clients and listeners have separate
 * mutexes, so a callback can finish while a close waits for its thread.
 */
#include "Platform/JackClients.h"

#include <atomic>
#include <chrono>
#include <jack/jack.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace kr {

namespace {

void silent(const char*) {
}

struct Clients {
    // Runs on the first use of clients(), so the handlers are in place before any client opens.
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

// Apart from the clients' mutex, which a close holds while it joins the
// thread that tells the listeners.
struct LossListeners {
    std::mutex mutex;
    int next = 0;
    std::map<int, JackLossListener> listeners;
};

LossListeners& lossListeners() {
    static LossListeners instance;
    return instance;
}

} // namespace

jack_client_t* openJackClient(const std::string& name, const std::string& serverName) {
    Clients& all = clients();
    std::lock_guard lock(all.mutex);
    // With two clients open at a loss, opens are refused until both closes have brought the count
    // to 0.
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

void closeJackClient(jack_client_t* client, pid_t lossThread) {
    if (lossThread != 0) {
        const std::string task = "/proc/self/task/" + std::to_string(lossThread);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        // The task's entry in /proc vanishes when the thread ends. This wait comes before the
        // mutex is taken, so other opens and closes are not held up by it.
        while (::access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Clients& all = clients();
    std::lock_guard lock(all.mutex);
    jack_client_close(client);
    --all.open;
}

pid_t noteJackServerLost() {
    // Set before the listeners hear of it, so that an open they set off elsewhere already finds
    // the loss.
    clients().serverLost.store(true);
    const pid_t thread = ::gettid();
    LossListeners& all = lossListeners();
    // Held while the listeners run, which makes a removal wait for a running one; a listener must
    // therefore not add or remove listeners itself.
    std::lock_guard lock(all.mutex);
    for (const auto& [_, listener] : all.listeners)
        listener(thread);
    return thread;
}

int addJackLossListener(JackLossListener listener) {
    LossListeners& all = lossListeners();
    std::lock_guard lock(all.mutex);
    // Tokens count up from 1 and are not reused after a removal.
    all.listeners.emplace(++all.next, std::move(listener));
    return all.next;
}

void removeJackLossListener(int token) {
    LossListeners& all = lossListeners();
    std::lock_guard lock(all.mutex);
    // An unknown token, or one already removed, erases nothing.
    all.listeners.erase(token);
}

} // namespace kr
