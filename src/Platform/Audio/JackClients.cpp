#include "Platform/Audio/JackClients.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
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

std::atomic<const JackCalls*> installedCalls{nullptr};

JackCalls calls() {
    const JackCalls* installed = installedCalls.load();
    return installed ? *installed : libjackCalls();
}

// Calls left behind that have not returned.
std::atomic<int> hungCalls{0};

// The callback contexts of clients left behind: reachable, never freed.
struct LeftBehind {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> contexts;
};

LeftBehind& leftBehind() {
    static auto* const instance = new LeftBehind;
    return *instance;
}

// Runs `call` on a thread of its own and waits for it at most the bound.
// `keep` lives as long as the call runs.
template <class Result>
std::optional<Result> bounded(const char* name, std::function<Result()> call,
                              std::shared_ptr<void> keep = {}) {
    if (hungCalls.load() > 0) return std::nullopt;
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
        bool leftBehind = false;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, call = std::move(call), keep = std::move(keep)] {
        Result result = call();
        std::lock_guard lock(outcome->mutex);
        if (outcome->leftBehind) hungCalls.fetch_sub(1);
        outcome->result = result;
        outcome->done.notify_all();
    }).detach();
    std::unique_lock lock(outcome->mutex);
    if (outcome->done.wait_for(lock, kJackCallBound, [&] { return outcome->result.has_value(); }))
        return outcome->result;
    outcome->leftBehind = true;
    hungCalls.fetch_add(1);
    std::printf("JACK: %s did not return within %lld s; its client is left behind.\n", name,
                static_cast<long long>(kJackCallBound.count()));
    std::fflush(stdout);
    return std::nullopt;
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
    };
}

void installJackCalls(const JackCalls* calls) {
    installedCalls.store(calls);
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
    const auto client = bounded<jack_client_t*>(
        "jack_client_open", [open, name, serverName] { return open(name, serverName); });
    if (!client || !*client) return nullptr;
    ++all.open;
    return *client;
}

std::optional<int> activateJackClient(jack_client_t* client) {
    auto activate = calls().activate;
    return bounded<int>("jack_activate", [activate, client] { return activate(client); });
}

std::optional<int> deactivateJackClient(jack_client_t* client) {
    auto deactivate = calls().deactivate;
    return bounded<int>("jack_deactivate", [deactivate, client] { return deactivate(client); });
}

std::optional<jack_port_t*> registerJackPort(jack_client_t* client, const std::string& name,
                                             const char* type, unsigned long flags) {
    auto registerPort = calls().registerPort;
    return bounded<jack_port_t*>("jack_port_register",
                                 [=] { return registerPort(client, name, type, flags); });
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
    auto close = calls().close;
    if (bounded<int>(
            "jack_client_close", [close, client] { return close(client); }, callbacks))
        return true;
    if (callbacks) {
        LeftBehind& kept = leftBehind();
        std::lock_guard keptLock(kept.mutex);
        kept.contexts.push_back(std::move(callbacks));
    }
    return false;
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
    LossListeners& all = lossListeners();
    std::lock_guard lock(all.mutex);
    for (const auto& [_, listener] : all.listeners)
        listener(thread);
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
