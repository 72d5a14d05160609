#include "Platform/Audio/JackClients.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <expected>
#include <jack/jack.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kr {

namespace {

void silent(const char*) {
}

// A client whose close waits for the calls left behind.
struct DeferredClose {
    jack_client_t* client = nullptr;
    std::shared_ptr<void> callbacks; // lives until the close returns
};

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
    // Under the mutex; empty whenever no call is left behind, so that no
    // client of a lost server is still open when the next one opens.
    std::vector<DeferredClose> deferred;
};

Clients& clients() {
    // Never destroyed: calls left behind may return while the exit handlers run.
    static auto* const instance = new Clients;
    return *instance;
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

void tellLossListeners(pid_t thread) {
    LossListeners& all = lossListeners();
    std::lock_guard lock(all.mutex);
    for (const auto& [_, listener] : all.listeners)
        listener(thread);
}

// A copy: a call that returns late may read it after the installer is gone.
struct InstalledCalls {
    std::mutex mutex;
    std::optional<JackCalls> calls;
};

InstalledCalls& installedCalls() {
    static auto* const instance = new InstalledCalls; // calls left behind outlive exit
    return *instance;
}

JackCalls calls() {
    InstalledCalls& installed = installedCalls();
    std::lock_guard lock(installed.mutex);
    return installed.calls ? *installed.calls : libjackCalls();
}

// Calls left behind that have not returned. It drops only under the
// clients' mutex, so that a caller holding it sees it stay above 0.
std::atomic<int> hungCalls{0};

enum class Missed { refused, leftBehind };

bool closeLocked(Clients& all, jack_client_t* client, std::shared_ptr<void> callbacks,
                 std::chrono::milliseconds bound, const char* name);

// Closes what waited for the calls left behind, until one is left behind again.
void closeDeferredLocked(Clients& all) {
    while (!all.deferred.empty() && hungCalls.load() == 0) {
        DeferredClose next = std::move(all.deferred.back());
        all.deferred.pop_back();
        closeLocked(all, next.client, std::move(next.callbacks), kJackCallBound,
                    "jack_client_close");
    }
}

// On the thread of a call left behind, once it has returned: `undo` takes
// back what the caller no longer expects.
void lateCallReturned(const std::function<void()>& undo) {
    Clients& all = clients();
    std::lock_guard lock(all.mutex);
    if (undo) undo();
    if (hungCalls.fetch_sub(1) == 1) closeDeferredLocked(all);
}

// Runs `call` on a thread of its own and waits for it at most `bound`; a
// name says so in a line when it did not return. `keep` lives as long as the
// call runs; `undoLate` gets the result of a call that returned too late.
template <class Result>
std::expected<Result, Missed> bounded(const char* name, std::function<Result()> call,
                                      std::shared_ptr<void> keep = {},
                                      std::function<void(Result)> undoLate = {},
                                      std::chrono::milliseconds bound = kJackCallBound) {
    if (hungCalls.load() > 0) return std::unexpected(Missed::refused);
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
        bool leftBehind = false;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, call = std::move(call), keep = std::move(keep),
                 undoLate = std::move(undoLate)] {
        Result result = call();
        {
            std::lock_guard lock(outcome->mutex);
            outcome->result = result;
            outcome->done.notify_all();
            if (!outcome->leftBehind) return;
        }
        lateCallReturned([&] {
            if (undoLate) undoLate(result);
        });
    }).detach();
    std::unique_lock lock(outcome->mutex);
    if (outcome->done.wait_for(lock, bound, [&] { return outcome->result.has_value(); }))
        return *outcome->result;
    outcome->leftBehind = true;
    hungCalls.fetch_add(1);
    if (name) {
        std::printf("JACK: %s did not return within %lld s; its client is left behind.\n", name,
                    static_cast<long long>(kJackCallBound.count()));
        std::fflush(stdout);
    }
    return std::unexpected(Missed::leftBehind);
}

template <class Result>
std::optional<Result> boundedOrNothing(const char* name, std::function<Result()> call) {
    auto result = bounded<Result>(name, std::move(call));
    return result ? std::optional<Result>(std::move(*result)) : std::nullopt;
}

// A close refused while calls are left behind waits for them.
bool closeLocked(Clients& all, jack_client_t* client, std::shared_ptr<void> callbacks,
                 std::chrono::milliseconds bound, const char* name) {
    auto close = calls().close;
    const auto closed = bounded<int>(
        name, [close, client] { return close(client); }, callbacks, {}, bound);
    if (closed) return true;
    if (closed.error() == Missed::refused) all.deferred.push_back({client, std::move(callbacks)});
    return false;
}

} // namespace

JackCalls libjackCalls() {
    return {
        .open =
            [](const std::string& name, const std::string& serverName) {
                jack_status_t status{};
                return serverName.empty()
                           ? jack_client_open(name.c_str(), JackNoStartServer, &status)
                           : jack_client_open(name.c_str(),
                                              JackOptions(JackNoStartServer | JackServerName),
                                              &status, serverName.c_str());
            },
        .activate = &jack_activate,
        .deactivate = &jack_deactivate,
        .close = &jack_client_close,
        .registerPort =
            [](jack_client_t* client, const std::string& name, const char* type,
               unsigned long flags) {
                return jack_port_register(client, name.c_str(), type, flags, 0);
            },
        .connect =
            [](jack_client_t* client, const std::string& source, const std::string& destination) {
                return jack_connect(client, source.c_str(), destination.c_str());
            },
        .disconnect =
            [](jack_client_t* client, const std::string& source, const std::string& destination) {
                return jack_disconnect(client, source.c_str(), destination.c_str());
            },
        .portNames =
            [](jack_client_t* client, const char* type, unsigned long flags) {
                std::vector<std::string> names;
                const char** ports = jack_get_ports(client, nullptr, type, flags);
                for (const char** port = ports; port && *port; ++port)
                    names.emplace_back(*port);
                jack_free(ports);
                return names;
            },
    };
}

void installJackCalls(const JackCalls* calls) {
    InstalledCalls& installed = installedCalls();
    std::lock_guard lock(installed.mutex);
    installed.calls = calls ? std::optional(*calls) : std::nullopt;
}

bool jackCallsHang() {
    return hungCalls.load() > 0;
}

jack_client_t* openJackClient(const std::string& name, const std::string& serverName) {
    // Requests to a server that died write to a closed socket from whichever
    // thread makes them (connections, port look-ups): they must fail with
    // EPIPE, never end the program.
    static std::once_flag pipeIgnored;
    std::call_once(pipeIgnored, [] { std::signal(SIGPIPE, SIG_IGN); });
    Clients& all = clients();
    std::lock_guard lock(all.mutex);
    if (all.open == 0)
        all.serverLost.store(false);
    else if (all.serverLost.load())
        return nullptr;
    auto open = calls().open;
    // A client that opens after all is nobody's: it closes with the deferred.
    const auto client = bounded<jack_client_t*>(
        "jack_client_open", [open, name, serverName] { return open(name, serverName); }, {},
        [](jack_client_t* late) {
            if (late) clients().deferred.push_back({late, {}});
        });
    if (!client || !*client) return nullptr;
    ++all.open;
    return *client;
}

std::optional<int> activateJackClient(jack_client_t* client) {
    auto activate = calls().activate;
    return boundedOrNothing<int>("jack_activate", [activate, client] { return activate(client); });
}

std::optional<int> deactivateJackClient(jack_client_t* client) {
    auto deactivate = calls().deactivate;
    return boundedOrNothing<int>("jack_deactivate",
                                 [deactivate, client] { return deactivate(client); });
}

std::optional<jack_port_t*> registerJackPort(jack_client_t* client, const std::string& name,
                                             const char* type, unsigned long flags) {
    auto registerPort = calls().registerPort;
    return boundedOrNothing<jack_port_t*>("jack_port_register",
                                          [=] { return registerPort(client, name, type, flags); });
}

std::optional<int> connectJackPorts(jack_client_t* client, const std::string& source,
                                    const std::string& destination) {
    auto connect = calls().connect;
    return boundedOrNothing<int>("jack_connect",
                                 [=] { return connect(client, source, destination); });
}

std::optional<int> disconnectJackPorts(jack_client_t* client, const std::string& source,
                                       const std::string& destination) {
    auto disconnect = calls().disconnect;
    return boundedOrNothing<int>("jack_disconnect",
                                 [=] { return disconnect(client, source, destination); });
}

std::optional<std::vector<std::string>> jackPortNames(jack_client_t* client, const char* type,
                                                      unsigned long flags) {
    auto portNames = calls().portNames;
    return boundedOrNothing<std::vector<std::string>>(
        "jack_get_ports", [=] { return portNames(client, type, flags); });
}

bool closeJackClient(jack_client_t* client, std::shared_ptr<void> callbacks, pid_t lossThread) {
    if (lossThread != 0) {
        const std::string task = "/proc/self/task/" + std::to_string(lossThread);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (::access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Clients& all = clients();
    std::lock_guard lock(all.mutex);
    --all.open;
    return closeLocked(all, client, std::move(callbacks), kJackCallBound, "jack_client_close");
}

void closeJackClientOfStalledServer(jack_client_t* client, std::shared_ptr<void> callbacks) {
    bool first = false;
    {
        Clients& all = clients();
        std::lock_guard lock(all.mutex);
        --all.open;
        // Every started client sees the stall: one line for them all.
        first = hungCalls.load() == 0;
        closeLocked(all, client, std::move(callbacks), std::chrono::milliseconds(0), nullptr);
    }
    if (first) {
        std::printf("JACK: the server has run no cycle for %lld s; it counts as lost until it "
                    "answers again.\n",
                    static_cast<long long>(kJackCallBound.count()));
        std::fflush(stdout);
    }
    tellLossListeners(0);
}

// libjack cancels its threads asynchronously when a client closes. One that
// runs libjack's own code then (the error path after a loss, a notification
// being handed out) may be between two calls of a frame with cleanups, where
// an unwind ends the process in std::terminate. Deferred, the cancel waits
// for the next cancellation point, where unwinding is safe.
void makeJackThreadSafeToCancel() {
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
}

pid_t noteJackServerLost() {
    makeJackThreadSafeToCancel();
    clients().serverLost.store(true);
    const pid_t thread = ::gettid();
    tellLossListeners(thread);
    return thread;
}

int addJackLossListener(JackLossListener listener) {
    LossListeners& all = lossListeners();
    std::lock_guard lock(all.mutex);
    all.listeners.emplace(++all.next, std::move(listener));
    return all.next;
}

void removeJackLossListener(int token) {
    LossListeners& all = lossListeners();
    std::lock_guard lock(all.mutex);
    all.listeners.erase(token);
}

} // namespace kr
