#pragma once

#include "Platform/Queues/Subscription.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace kr {

// How an assignment decides whether readers hear of it: by the type's ==, or
// always (for values whose readers want every assignment, whatever == says).
enum class ChangeTest { equality, always };

// A value whose readers are told when it changes. Assigning an equal value
// (by the type's ==; so a NaN float always counts as a change) tells no one;
// a type without ==, or with ChangeTest::always, notifies on every assignment;
// setElement() tells only of an element that changed; mutate() always
// notifies. Main thread only.
template <class T, ChangeTest test = ChangeTest::equality> class Observable {
public:
    using Handler = std::function<void(const T&)>;

    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    void set(T value) {
        if (setQuietly(std::move(value))) notify();
    }
    Observable& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Stores the value as set() would but tells no one yet; true when readers
    // must hear of it through notify(). For a value another thread reads under
    // a lock: store under the lock, notify once it is released.
    bool setQuietly(T value) {
        if constexpr (test == ChangeTest::equality && std::equality_comparable<T>) {
// GCC 12 at -O3: a false -Wmaybe-uninitialized on a moved-in std::string
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
            if (value == value_) return false;
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        }
        value_ = std::move(value);
        return true;
    }

    // Writes one element of a list in place. Readers hear of it only when the
    // element changed (by its ==, as set() compares); ChangeTest::always
    // notifies every write.
    template <class E>
    void setElement(size_t index, E&& element) requires requires(T& list, E&& e) {
        list[size_t{}] = std::forward<E>(e);
    }
    {
        if constexpr (test == ChangeTest::equality) {
            if (value_[index] == element) return;
        }
        value_[index] = std::forward<E>(element);
        notify();
    }

    // Changes the value in place (a list element, a counter) and always notifies.
    template <class F> void mutate(F&& change) {
        std::forward<F>(change)(value_);
        notify();
    }

    // Readers subscribe through a const reference: watching changes nothing.
    [[nodiscard]] Subscription subscribe(Handler handler) const {
        const uint64_t id = registry_->nextId++;
        registry_->handlers.emplace(id, std::make_shared<Handler>(std::move(handler)));
        registry_->calls.reset();
        std::weak_ptr<Registry> weak = registry_;
        return Subscription([weak, id] {
            if (auto registry = weak.lock(); registry && registry->handlers.erase(id) > 0)
                registry->calls.reset();
        });
    }

    void notify() {
        if (!registry_->calls) {
            auto list = std::make_shared<CallList>();
            list->reserve(registry_->handlers.size());
            for (auto& [id, handler] : registry_->handlers)
                list->emplace_back(id, handler);
            registry_->calls = std::move(list);
        }
        // A handler may subscribe or unsubscribe while we call the others: the
        // list we walk stays alive, and a removed handler is skipped.
        const std::shared_ptr<const CallList> current = registry_->calls;
        for (auto& [id, weak] : *current) {
            if (!registry_->handlers.contains(id)) continue;
            if (auto handler = weak.lock()) (*handler)(value_);
        }
    }

private:
    using CallList = std::vector<std::pair<uint64_t, std::weak_ptr<Handler>>>;

    struct Registry {
        uint64_t nextId = 0;
        std::map<uint64_t, std::shared_ptr<Handler>> handlers;
        // The handlers as a list, rebuilt only after the set changed, so that
        // a notification to the same readers allocates nothing.
        std::shared_ptr<const CallList> calls;
    };

    T value_{};
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

} // namespace kr
