#pragma once

#include <memory>
#include <utility>

namespace orvane {

template <auto release>
struct Releaser {
    template <class T>
    void operator()(T* pointer) const {
        release(pointer);
    }
};

/// Owns an object of a C library: `Handle<PGresult, PQclear>`.
template <class T, auto release>
using Handle = std::unique_ptr<T, Releaser<release>>;

/// Runs a function on every way out of the scope.
template <class Function>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(Function function) : function_(std::move(function)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { function_(); }

private:
    Function function_;
};

}  // namespace orvane
