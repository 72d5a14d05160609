#include "Platform/Network/QueuedBonjour.h"

#include "Platform/Queues/SerialQueue.h"

#include <atomic>
#include <mutex>

namespace kr {

struct QueuedBonjour::Core {
    explicit Core(Make make) : make(std::move(make)) {}

    // On the queue.
    Bonjour& inner() {
        if (!made) made = make();
        return *made;
    }

    Make make;
    std::unique_ptr<Bonjour> made;
    // Last: stopped first, running the calls still waiting while what they
    // use is there. Work on it holds the core by pointer, never by owner, so
    // the core never goes on its own thread.
    SerialQueue queue{"kr.bonjour"};
};

namespace {

// A handler set on any thread and called on the inner Bonjour's queue; once
// the object is cancelled it is never called again.
template <class F> class Forward {
public:
    void set(F handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        handler_ = nullptr;
    }
    template <class... Args> void operator()(const Args&... args) const {
        F handler;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            handler = handler_;
        }
        if (handler) handler(args...);
    }

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    F handler_;
};

using QueuedCore = QueuedBonjour::Core;

// The inner registration or browse is cancelled and dropped on the queue.
template <class Link> void cancelInner(QueuedCore& core, std::shared_ptr<Link> link) {
    core.queue.post([link = std::move(link)] {
        if (link->inner) link->inner->cancel();
        link->inner.reset();
    });
}

// The part of a queued registration that the queue's work holds: the inner
// registration, which only the queue touches, and the handler.
struct RegistrationLink {
    std::shared_ptr<BonjourRegistration> inner;
    Forward<std::function<void(const BonjourRegistration::State&)>> state;
};

class QueuedRegistration final : public BonjourRegistration {
public:
    QueuedRegistration(std::shared_ptr<QueuedCore> core, std::string name, std::string type,
                       uint16_t port, BonjourTXT txt)
        : core_(std::move(core)), link_(std::make_shared<RegistrationLink>()) {
        core_->queue.post([core = core_.get(), link = link_, name = std::move(name),
                           type = std::move(type), port, txt = std::move(txt)] {
            link->inner = core->inner().advertise(name, type, port, txt);
            link->inner->setStateHandler([weak = std::weak_ptr(link)](const State& state) {
                if (const auto held = weak.lock()) held->state(state);
            });
        });
    }
    ~QueuedRegistration() override { cancel(); }

    void setStateHandler(std::function<void(const State&)> handler) override {
        link_->state.set(std::move(handler));
    }
    void update(const std::string& name, const BonjourTXT& txt) override {
        core_->queue.post([link = link_, name, txt] {
            if (link->inner) link->inner->update(name, txt);
        });
    }
    void cancel() override {
        link_->state.cancel();
        cancelInner(*core_, link_);
    }

private:
    std::shared_ptr<QueuedCore> core_;
    std::shared_ptr<RegistrationLink> link_;
};

struct BrowserLink {
    std::shared_ptr<BonjourBrowser> inner;
    Forward<std::function<void(const std::vector<BonjourBrowser::Result>&)>> results;
    Forward<std::function<void(const BonjourBrowser::State&)>> state;
};

class QueuedBrowser final : public BonjourBrowser {
public:
    QueuedBrowser(std::shared_ptr<QueuedCore> core, std::string type, bool peerToPeer)
        : core_(std::move(core)), link_(std::make_shared<BrowserLink>()) {
        core_->queue.post([core = core_.get(), link = link_, type = std::move(type), peerToPeer] {
            link->inner = core->inner().browse(type, peerToPeer);
            const std::weak_ptr weak(link);
            link->inner->setResultsHandler([weak](const std::vector<Result>& results) {
                if (const auto held = weak.lock()) held->results(results);
            });
            link->inner->setStateHandler([weak](const State& state) {
                if (const auto held = weak.lock()) held->state(state);
            });
        });
    }
    ~QueuedBrowser() override { cancel(); }

    void setResultsHandler(std::function<void(const std::vector<Result>&)> handler) override {
        link_->results.set(std::move(handler));
    }
    void setStateHandler(std::function<void(const State&)> handler) override {
        link_->state.set(std::move(handler));
    }
    void cancel() override {
        link_->results.cancel();
        link_->state.cancel();
        cancelInner(*core_, link_);
    }

private:
    std::shared_ptr<QueuedCore> core_;
    std::shared_ptr<BrowserLink> link_;
};

} // namespace

QueuedBonjour::QueuedBonjour(Make make) : core_(std::make_shared<Core>(std::move(make))) {
}

QueuedBonjour::~QueuedBonjour() {
    // Registrations and browses that outlive this still hold the core: the
    // queue stops with the last of them.
    core_->queue.post([core = core_.get()] { core->made.reset(); });
}

void QueuedBonjour::checkAvailable(std::function<void(const Availability&)> completion) {
    core_->queue.post([core = core_.get(), completion = std::move(completion)]() mutable {
        core->inner().checkAvailable(std::move(completion));
    });
}

std::shared_ptr<BonjourRegistration> QueuedBonjour::advertise(const std::string& name,
                                                              const std::string& type,
                                                              uint16_t port,
                                                              const BonjourTXT& txt) {
    return std::make_shared<QueuedRegistration>(core_, name, type, port, txt);
}

std::shared_ptr<BonjourBrowser> QueuedBonjour::browse(const std::string& type, bool peerToPeer) {
    return std::make_shared<QueuedBrowser>(core_, type, peerToPeer);
}

void QueuedBonjour::resolve(const NetworkEndpoint::Service& service,
                            std::function<void(const Resolved&)> completion) {
    core_->queue.post([core = core_.get(), service, completion = std::move(completion)]() mutable {
        core->inner().resolve(service, std::move(completion));
    });
}

} // namespace kr
