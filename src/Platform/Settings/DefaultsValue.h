#pragma once

#include "Platform/Queues/Observable.h"
#include "Platform/Settings/UserDefaults.h"

#include <string>
#include <utility>

namespace kr {

// One key of the user defaults as an observable value: reads the stored value
// (the fallback when absent or of another type) and follows every write of the
// key, by this holder, another one or the defaults directly. Main thread only.
template <class T> class DefaultsValue {
public:
    DefaultsValue(std::string key, T fallback, UserDefaults& defaults = UserDefaults::standard())
        : defaults_(defaults), key_(std::move(key)), fallback_(std::move(fallback)), value_(read()),
          watch_(defaults_.subscribe(key_, [this] { value_ = read(); })) {}
    DefaultsValue(const DefaultsValue&) = delete;
    DefaultsValue& operator=(const DefaultsValue&) = delete;

    const T& get() const { return value_.get(); }
    const std::string& key() const { return key_; }

    void set(const T& value) { defaults_.set(key_, value); }

    // Called when the value read from the defaults changes.
    [[nodiscard]] Subscription subscribe(typename Observable<T>::Handler handler) const {
        return value_.subscribe(std::move(handler));
    }

private:
    T read() const { return defaults_.get<T>(key_).value_or(fallback_); }

    UserDefaults& defaults_;
    std::string key_;
    T fallback_;
    Observable<T> value_;
    Subscription watch_;
};

} // namespace kr
