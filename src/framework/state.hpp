// Values registered by type for the life of the application.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace framework {

class StateRegistry {
public:
    // Stores the value under its type. A type registers once: a second registration keeps the first
    // value, discards the new one and returns false.
    template <class T>
    bool manage(T value) {
        std::lock_guard lock(mutex_);
        auto key = std::type_index(typeid(T));
        if (values_.contains(key)) return false;
        values_.emplace(key, std::make_shared<T>(std::move(value)));
        return true;
    }

    // The registered value, or null. The value lives as long as the registry.
    template <class T>
    T* try_get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace framework
