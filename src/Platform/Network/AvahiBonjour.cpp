/*
 * Advertises, browses and resolves Bonjour services through the Avahi daemon. One Core holds the
 * client and Avahi's polling thread; registrations and browsers share ownership of it, while
 * single resolutions are records it tracks. Calls from outside take the poll lock, and Avahi's
 * callbacks run with that lock already held. Results never reach the caller directly from there:
 * they are posted to the owner's queue. When the daemon is lost, registrations and browsers are
 * told and stay dead; the next call that needs the client makes a new one.
 */
#include "Platform/Network/AvahiBonjour.h"

#include <algorithm>
#include <atomic>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <net/if.h>
#include <set>
#include <tuple>

namespace kr {

namespace {

// A handler set on the caller's thread and called on the owner's queue.
template <class F> class SharedHandler {
public:
    void set(F handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    // Returns a copy so the handler is called with the mutex released; a handler that calls set
    // would otherwise deadlock.
    F get() const {
        std::lock_guard lock(mutex_);
        return handler_;
    }

private:
    mutable std::mutex mutex_;
    F handler_;
};

// States reported on Avahi's side, handed to a handler set on the caller's
// thread, in order, on the owner's queue. A state reported before the handler
// is set waits for it: a call that fails at once reports before its caller
// can set one, and QueuedBonjour sets it from another thread. Nothing is
// handed on once the inbox is gone.
template <class T> class Inbox {
public:
    using Handler = std::function<void(const T&)>;

    explicit Inbox(TaskQueue& queue) : queue_(queue) {}

    void set(Handler handler) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->handler = std::move(handler);
        }
        // Values may have arrived before the handler. With two adds and then a set, the first two
        // deliveries find no handler and return, and this third one hands on both values.
        deliverLater();
    }
    void add(T value) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->values.push_back(std::move(value));
        }
        deliverLater();
    }

private:
    // Held apart from the inbox so that a posted delivery can refer to it weakly and find out
    // whether the inbox still exists.
    struct Shared {
        std::mutex mutex;
        Handler handler;
        std::deque<T> values;

        // On the owner's queue.
        void deliver() {
            for (;;) {
                // Copied afresh for each value, so a handler replaced midway receives the values
                // still waiting.
                Handler next;
                T value;
                {
                    std::lock_guard lock(mutex);
                    if (!handler || values.empty()) return;
                    next = handler;
                    value = std::move(values.front());
                    values.pop_front();
                }
                // Called outside the lock, so the handler may itself call set or add.
                next(value);
            }
        }
    };

    void deliverLater() {
        queue_.post([weak = std::weak_ptr<Shared>(shared_)] {
            // The locked pointer keeps the mutex and the values alive through deliver, even if a
            // handler releases the inbox's owner.
            if (const auto shared = weak.lock()) shared->deliver();
        });
    }

    TaskQueue& queue_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Limits the names tried in one commit, the original included, so a run of collisions ends in a
// failure instead of looping on.
constexpr int maxAlternatives = 100;

// A daemon that was never there and one that went away get the same message; other codes use
// Avahi's own text.
std::string errorText(int error) {
    if (error == AVAHI_ERR_NO_DAEMON || error == AVAHI_ERR_DISCONNECTED)
        return AvahiBonjour::noDaemonMessage;
    return avahi_strerror(error);
}

// Tells a denied permission from a failure, so callers get the refused state instead of an error
// text.
bool isRefusal(int error) {
    return error == AVAHI_ERR_ACCESS_DENIED || error == AVAHI_ERR_NOT_PERMITTED;
}

// The daemon is the machine's, so the log follows it once for the process,
// whichever instance notices: a line when it stops answering, another when a
// call finds it answering after that.
void daemonAnswers(bool answers) {
    static std::atomic<bool> missing{false};
    // exchange stores the new value and returns the old one; equal means no change and no line. At
    // the start missing is false, so a first answers=true prints nothing, while a first
    // answers=false prints the missing line once.
    if (missing.exchange(!answers) == !answers) return;
    std::printf("%s\n", answers ? AvahiBonjour::daemonBackLine : AvahiBonjour::noDaemonLine);
    // Redirected output is usually buffered in blocks, so without the flush the line could show up
    // much later.
    std::fflush(stdout);
}

// The caller frees the list. An empty record gives null, which is Avahi's empty list.
AvahiStringList* stringList(const BonjourTXT& txt) {
    AvahiStringList* list = nullptr;
    for (const auto& [key, value] : txt)
        list = avahi_string_list_add_pair(list, key.c_str(), value.c_str());
    return list;
}

// An entry without "=" is the key with an empty value.
BonjourTXT txtRecord(AvahiStringList* list) {
    BonjourTXT txt;
    for (; list; list = avahi_string_list_get_next(list)) {
        char* key = nullptr;
        char* value = nullptr;
        // An entry that cannot be split is skipped. On success key and value are allocated by
        // Avahi and must go back through avahi_free; value is null when the entry has no "=".
        if (avahi_string_list_get_pair(list, &key, &value, nullptr) != 0) continue;
        // If a key occurs twice, the entry later in the list wins.
        txt.insert_or_assign(key, value ? value : "");
        avahi_free(key);
        avahi_free(value);
    }
    return txt;
}

std::string interfaceName(AvahiIfIndex index) {
    char name[IF_NAMESIZE] = {};
    // A negative index is Avahi's "unspecified". That, or an interface that has since gone, gives
    // an empty name.
    if (index < 0 || !if_indextoname(static_cast<unsigned>(index), name)) return {};
    return name;
}

} // namespace

// Anything that holds Avahi objects and must hear about the daemon going away.
class AvahiClientUser {
public:
    virtual ~AvahiClientUser() = default;
    // Avahi's thread, lock held.
    void daemonLost() {
        // A user that already failed or was cancelled is skipped, so losing the daemon adds no
        // second error.
        if (!dead_) fail(AVAHI_ERR_NO_DAEMON);
    }
    // The client and its objects are being freed; lock held.
    virtual void forget() = 0;

protected:
    // Reports the error and marks the user dead; Avahi objects are freed only
    // outside Avahi's callbacks.
    virtual void fail(int error) = 0;
    bool dead_ = false;
};

namespace {
struct PendingResolve;
}

// Owns the polling thread and the client. The poll lock guards the client, its state and both
// sets. Registrations and browsers hold a shared pointer to it, so it outlives them.
struct AvahiBonjour::Core {
    explicit Core(TaskQueue& queue) : queue(queue) {
        poll = avahi_threaded_poll_new();
        if (!poll) {
            clientError = AVAHI_ERR_NO_MEMORY;
            return;
        }
        // Done before the thread starts, so no callback can run beside it and the lock is not
        // needed.
        connect();
        avahi_threaded_poll_start(poll);
    }
    ~Core() {
        if (!poll) return;
        // The thread is stopped first so that no callback runs during teardown. The client is
        // freed before the poll it is attached to, and the resolve records last, when no resolver
        // can use them any more.
        avahi_threaded_poll_stop(poll);
        if (client) avahi_client_free(client);
        avahi_threaded_poll_free(poll);
        deleteUnanswered();
    }
    // Defined after PendingResolve, which is still an incomplete type here and could not be
    // deleted properly.
    void deleteUnanswered();

    // Avahi's thread (or the constructor), lock held.
    static void clientChanged(AvahiClient*, AvahiClientState state, void* userdata) {
        auto* core = static_cast<Core*>(userdata);
        core->clientState = state;
        if (state == AVAHI_CLIENT_CONNECTING || state == AVAHI_CLIENT_FAILURE) {
            daemonAnswers(false);
            // Walks a copy, so a change to the set during the calls cannot upset the loop.
            for (auto* user : std::set(core->users))
                user->daemonLost();
        }
    }

    // Lock held, or before the poll starts.
    void connect() {
        // Set before the client is made, because clientChanged may run inside avahi_client_new and
        // its value must not be overwritten.
        clientState = AVAHI_CLIENT_CONNECTING;
        // With AVAHI_CLIENT_NO_FAIL a missing daemon still yields a client, left in the connecting
        // state; hence the test of the state as well as the pointer.
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
                                  &Core::clientChanged, this, &clientError);
        if (!client || clientState == AVAHI_CLIENT_CONNECTING) daemonAnswers(false);
    }

    // Lock held: why nothing can be made now, or 0. A client that lost its
    // daemon stays failed, so it is made again; it waits for a daemon to appear.
    int unavailable() {
        // Suppose the daemon restarts: the client is in the failure state, and the next advertise,
        // browse, resolve or check lands here. Users forget their objects before the client is
        // freed, then a new client is made. Users from before stay dead, so their owners must
        // advertise or browse again.
        if (poll && (!client || clientState == AVAHI_CLIENT_FAILURE)) {
            for (auto* user : std::set(users))
                user->forget();
            users.clear();
            if (client) avahi_client_free(client);
            connect();
        }
        if (!client) return clientError ? clientError : AVAHI_ERR_NO_DAEMON;
        // The client is kept, not remade: it is still waiting for a daemon, and a later call
        // succeeds once one has appeared.
        if (clientState == AVAHI_CLIENT_CONNECTING) return AVAHI_ERR_NO_DAEMON;
        if (clientState == AVAHI_CLIENT_FAILURE) return avahi_client_errno(client);
        daemonAnswers(true);
        return 0;
    }

    void lock() { avahi_threaded_poll_lock(poll); }
    void unlock() { avahi_threaded_poll_unlock(poll); }

    TaskQueue& queue;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    int clientError = 0;
    AvahiClientState clientState = AVAHI_CLIENT_CONNECTING;
    std::set<AvahiClientUser*> users;   // lock held
    std::set<PendingResolve*> resolves; // lock held
};

namespace {

using Core = AvahiBonjour::Core;

// Holds the poll lock for a scope. Use it only outside Avahi's callbacks, which already run with
// the lock held.
class Locked {
public:
    explicit Locked(Core& core) : core_(core) { core_.lock(); }
    ~Locked() { core_.unlock(); }

private:
    Core& core_;
};

// One advertised service, published through an Avahi entry group. A name collision is settled by
// moving to an alternative name, so the name reported as registered can differ from the one asked
// for.
class AvahiRegistration final : public BonjourRegistration,
                                public AvahiClientUser,
                                public std::enable_shared_from_this<AvahiRegistration> {
public:
    AvahiRegistration(std::shared_ptr<Core> core, std::string name, std::string type, uint16_t port,
                      BonjourTXT txt)
        : core_(std::move(core)), name_(std::move(name)), type_(std::move(type)), port_(port),
          txt_(std::move(txt)) {}
    // Avahi holds a raw pointer to this object. Taking the lock in cancel waits for a running
    // callback, and freeing the group makes sure no other follows.
    ~AvahiRegistration() override { cancel(); }

    void begin() {
        Locked locked(*core_);
        // No group is made in this case, so later updates only store their values; the
        // registration does not start by itself when a daemon appears.
        if (const int error = core_->unavailable())
            return states_.add(AvahiBonjour::registrationState(error));
        core_->users.insert(this);
        group_ = avahi_entry_group_new(core_->client, &AvahiRegistration::groupChanged, this);
        if (!group_) return fail(avahi_client_errno(core_->client));
        commit();
    }

    void setStateHandler(std::function<void(const State&)> handler) override {
        states_.set(std::move(handler));
    }
    void update(const std::string& name, const BonjourTXT& txt) override {
        Locked locked(*core_);
        name_ = name;
        txt_ = txt;
        if (!group_ || dead_) return;
        // Withdraws the old entry so that commit can add the service again with the new name and
        // TXT record, and port and type unchanged.
        avahi_entry_group_reset(group_);
        commit();
    }
    // May be called repeatedly: release clears group_, so the destructor's own call frees nothing
    // twice.
    void cancel() override {
        Locked locked(*core_);
        release();
    }

    void forget() override {
        group_ = nullptr;
        dead_ = true;
    }

private:
    // Lock held. A name this daemon already holds is refused at once; one held
    // elsewhere on the network comes back as the group's collision.
    void commit() {
        // Starting from the collision code gets the loop going. Attempt 0 tries the name as it is
        // and attempts 1 to 99 each take an alternative first; if all collide, the collision is
        // reported as the failure.
        int error = AVAHI_ERR_COLLISION;
        for (int attempt = 0; attempt < maxAlternatives && error == AVAHI_ERR_COLLISION;
             ++attempt) {
            if (attempt > 0) takeAlternativeName();
            AvahiStringList* list = stringList(txt_);
            error = avahi_entry_group_add_service_strlst(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
                type_.c_str(), nullptr, nullptr, port_, list);
            // The list is rebuilt for each attempt and freed right after the call, which does not
            // take ownership.
            avahi_string_list_free(list);
        }
        if (!error) error = avahi_entry_group_commit(group_);
        if (error) fail(error);
    }
    // Derives the next name from the current one, such as "Printer" to "Printer #2" and then
    // "Printer #3". The reset empties the group, so the following add does not sit beside the
    // refused entry.
    void takeAlternativeName() {
        char* alternative = avahi_alternative_service_name(name_.c_str());
        name_ = alternative;
        avahi_free(alternative);
        avahi_entry_group_reset(group_);
    }
    // Leaves the group allocated, since this can run inside a group callback; release frees it
    // later.
    void fail(int error) override {
        dead_ = true;
        states_.add(AvahiBonjour::registrationState(error));
    }
    void release() {
        core_->users.erase(this);
        dead_ = true;
        if (group_) avahi_entry_group_free(group_);
        group_ = nullptr;
    }

    // Avahi's thread, lock held; also inside avahi_entry_group_new.
    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<AvahiRegistration*>(userdata);
        // A callback from inside avahi_entry_group_new comes before begin has stored the result,
        // and the collision case needs group_ for its reset and commit.
        if (!self->group_) self->group_ = group;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->states_.add(State::registered(self->name_));
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self->takeAlternativeName();
            // A fresh commit with its own full set of attempts; if the new name also collides on
            // the network, the group calls back here again.
            self->commit();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->fail(avahi_client_errno(avahi_entry_group_get_client(group)));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }

    // Declared before states_, whose initializer reads the queue from it.
    std::shared_ptr<Core> core_;
    std::string name_;
    std::string type_;
    uint16_t port_;
    BonjourTXT txt_;
    // Null before begin, after release and after forget; update and release test it.
    AvahiEntryGroup* group_ = nullptr;
    Inbox<State> states_{core_->queue};
};

// Follows one service type. The browser object reports services coming and going, a resolver per
// service fetches its TXT record, and each change posts the complete result list, not a
// difference.
class AvahiBrowser final : public BonjourBrowser,
                           public AvahiClientUser,
                           public std::enable_shared_from_this<AvahiBrowser> {
public:
    AvahiBrowser(std::shared_ptr<Core> core, std::string type)
        : core_(std::move(core)), type_(std::move(type)) {}
    ~AvahiBrowser() override { cancel(); }

    // Kept out of the constructor because publish uses weak_from_this, which is empty until
    // make_shared has finished.
    void begin() {
        Locked locked(*core_);
        if (const int error = core_->unavailable())
            return states_.add(AvahiBonjour::browserState(error));
        core_->users.insert(this);
        browser_ = avahi_service_browser_new(core_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                             type_.c_str(), nullptr, AvahiLookupFlags(0),
                                             &AvahiBrowser::browsed, this);
        if (!browser_) return fail(avahi_client_errno(core_->client));
        // The lock is still held, so a failure from Avahi's thread can only be queued after this
        // state.
        states_.add(State::browsing());
    }

    void setResultsHandler(std::function<void(const std::vector<Result>&)> handler) override {
        resultsHandler_.set(std::move(handler));
    }
    void setStateHandler(std::function<void(const State&)> handler) override {
        states_.set(std::move(handler));
    }
    void cancel() override {
        Locked locked(*core_);
        release();
    }

    void forget() override {
        // Only the pointers are dropped; the resolvers themselves are freed together with the
        // client.
        resolvers_.clear();
        browser_ = nullptr;
        dead_ = true;
    }

private:
    using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;

    // Lock held.
    void fail(int error) override {
        dead_ = true;
        states_.add(AvahiBonjour::browserState(error));
    }
    void release() {
        core_->users.erase(this);
        for (auto& [_, resolver] : resolvers_)
            avahi_service_resolver_free(resolver);
        resolvers_.clear();
        if (browser_) avahi_service_browser_free(browser_);
        browser_ = nullptr;
        dead_ = true;
    }
    void publish() {
        std::vector<Result> results;
        // A service seen over IPv4 and IPv6 on one interface with the same TXT record has two
        // entries here but gives equal results, so it is listed once.
        for (const auto& [_, result] : found_)
            if (std::ranges::find(results, result) == results.end()) results.push_back(result);
        // Weak, so a browser released before the queue gets to this receives no call. The list is
        // a snapshot, since found_ may change on Avahi's thread meanwhile.
        core_->queue.post([weak = weak_from_this(), results = std::move(results)] {
            auto self = weak.lock();
            if (!self) return;
            if (auto handler = self->resultsHandler_.get()) handler(results);
        });
    }

    // Avahi's thread, lock held.
    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type,
                        const char* domain, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        if (self->dead_) return;
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            const Key key{interface, protocol, name, type, domain};
            // A repeated announcement must not replace the stored resolver, or the first one could
            // no longer be freed on removal.
            if (self->resolvers_.contains(key)) return;
            // Only the TXT record is wanted; connects resolve the address later.
            auto* resolver = avahi_service_resolver_new(
                self->core_->client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                AVAHI_LOOKUP_NO_ADDRESS, &AvahiBrowser::resolved, self);
            if (resolver) self->resolvers_.emplace(key, resolver);
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            const Key key{interface, protocol, name, type, domain};
            if (auto found = self->resolvers_.find(key); found != self->resolvers_.end()) {
                avahi_service_resolver_free(found->second);
                self->resolvers_.erase(found);
            }
            // A service removed before its TXT record arrived was never listed, so nothing is
            // published for it.
            if (self->found_.erase(key)) self->publish();
            break;
        }
        case AVAHI_BROWSER_FAILURE:
            self->fail(avahi_client_errno(self->core_->client));
            break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
        case AVAHI_BROWSER_ALL_FOR_NOW:
            break;
        }
    }

    // Kept open, so a changed TXT record arrives as another FOUND.
    static void resolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const char* name, const char* type,
                         const char* domain, const char*, const AvahiAddress*, uint16_t,
                         AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        // A resolver that fails concerns one service only: it stays unlisted while the browser
        // carries on.
        if (self->dead_ || event != AVAHI_RESOLVER_FOUND) return;
        const Key key{interface, protocol, name, type, domain};
        self->found_.insert_or_assign(
            key, Result{name, txtRecord(txt), {name, type, domain, interfaceName(interface)}});
        self->publish();
    }

    std::shared_ptr<Core> core_;
    std::string type_;
    AvahiServiceBrowser* browser_ = nullptr;
    std::map<Key, AvahiServiceResolver*> resolvers_;
    std::map<Key, Result> found_;
    SharedHandler<std::function<void(const std::vector<Result>&)>> resultsHandler_;
    Inbox<State> states_{core_->queue};
};

// One resolution; it frees itself once answered.
struct PendingResolve {
    // A plain pointer, since Core owns the record and deletes it if no answer has come by the time
    // Core goes.
    Core* core;
    std::function<void(const Bonjour::Resolved&)> completion;

    // Callable once, because the completion is moved out. The posted function owns all it needs,
    // so the record can be deleted straight after.
    void answer(Bonjour::Resolved resolved) {
        core->queue.post([completion = std::move(completion), resolved = std::move(resolved)] {
            completion(resolved);
        });
    }

    // Avahi's thread, lock held.
    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*,
                         const char*, const AvahiAddress* address, uint16_t port, AvahiStringList*,
                         AvahiLookupResultFlags, void* userdata) {
        auto* pending = static_cast<PendingResolve*>(userdata);
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, address);
            std::string host = text;
            // A link-local address is ambiguous without its interface: fe80::1 seen on eth0
            // becomes fe80::1%eth0.
            if (address->proto == AVAHI_PROTO_INET6 && host.starts_with("fe80:"))
                host += "%" + interfaceName(interface);
            pending->answer(NetworkEndpoint::HostPort{host, port});
        } else {
            pending->answer(std::unexpected(
                errorText(avahi_client_errno(avahi_service_resolver_get_client(resolver)))));
        }
        // Freed only after the error was read through it. The record then leaves the set before
        // deletion, or Core would later delete it a second time.
        avahi_service_resolver_free(resolver);
        pending->core->resolves.erase(pending);
        delete pending;
    }
};

} // namespace

// Freeing the client frees its resolvers without a word: their records go too.
void AvahiBonjour::Core::deleteUnanswered() {
    for (auto* pending : resolves)
        delete pending;
    resolves.clear();
}

AvahiBonjour::AvahiBonjour(TaskQueue& queue) : core_(std::make_shared<Core>(queue)) {
}

AvahiBonjour::~AvahiBonjour() = default;

// Asking can itself remake a failed client. The completion is always posted, even when the answer
// is known at once.
void AvahiBonjour::checkAvailable(std::function<void(const Availability&)> completion) {
    Availability availability;
    {
        Locked locked(*core_);
        if (const int error = core_->unavailable())
            availability = std::unexpected(registrationState(error));
    }
    core_->queue.post(
        [completion = std::move(completion), availability] { completion(availability); });
}

// Returns a registration even when publishing failed at once; the reason arrives through its state
// handler.
std::shared_ptr<BonjourRegistration> AvahiBonjour::advertise(const std::string& name,
                                                             const std::string& type, uint16_t port,
                                                             const BonjourTXT& txt) {
    auto registration = std::make_shared<AvahiRegistration>(core_, name, type, port, txt);
    registration->begin();
    return registration;
}

std::shared_ptr<BonjourBrowser> AvahiBonjour::browse(const std::string& type, bool) {
    auto browser = std::make_shared<AvahiBrowser>(core_, type);
    browser->begin();
    return browser;
}

void AvahiBonjour::resolve(const NetworkEndpoint::Service& service,
                           std::function<void(const Resolved&)> completion) {
    Locked locked(*core_);
    auto* pending = new PendingResolve{core_.get(), std::move(completion)};
    if (const int error = core_->unavailable()) {
        pending->answer(std::unexpected(errorText(error)));
        delete pending;
        return;
    }
    // if_nametoindex returns 0 for an unknown name, so a vanished interface, like an empty one,
    // means searching on all of them.
    const unsigned index =
        service.interface.empty() ? 0 : if_nametoindex(service.interface.c_str());
    const AvahiIfIndex interface = index ? static_cast<AvahiIfIndex>(index) : AVAHI_IF_UNSPEC;
    // A null domain makes Avahi use its default domain.
    const char* domain = service.domain.empty() ? nullptr : service.domain.c_str();
    if (!avahi_service_resolver_new(core_->client, interface, AVAHI_PROTO_UNSPEC,
                                    service.name.c_str(), service.type.c_str(), domain,
                                    AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                    &PendingResolve::resolved, pending)) {
        pending->answer(std::unexpected(errorText(avahi_client_errno(core_->client))));
        delete pending;
        return;
    }
    // The lock has been held since the top, so the answer cannot run before this insert; otherwise
    // its erase would miss and the set would keep a deleted record.
    core_->resolves.insert(pending);
}

BonjourRegistration::State AvahiBonjour::registrationState(int avahiError) {
    if (isRefusal(avahiError)) return BonjourRegistration::State::refused();
    return BonjourRegistration::State::failed(errorText(avahiError));
}

BonjourBrowser::State AvahiBonjour::browserState(int avahiError) {
    if (isRefusal(avahiError)) return BonjourBrowser::State::refused();
    return BonjourBrowser::State::failed(errorText(avahiError));
}

} // namespace kr
