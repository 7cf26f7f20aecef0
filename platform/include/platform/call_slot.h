// A caller's function that a library calls back on its own threads, with whatever the caller bound to
// it (a run of the host's): the library keeps it in the object that serves that caller, never in a
// process-wide pointer of the caller's. A plain function pointer of a C-style registration is kept the
// same way; a null one, or an empty function, is none.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/locking.h"

namespace platform {

template <typename Signature> class CallSlot;

template <typename R, typename... Args> class CallSlot<R(Args...)> {
  public:
    using Function = std::function<R(Args...)>;

    // What a call holds while it runs: a registration meanwhile neither tears it nor frees what it binds.
    class Held {
      public:
        explicit operator bool() const { return function_ != nullptr; }
        R operator()(Args... args) const { return (*function_)(std::forward<Args>(args)...); }

      private:
        friend class CallSlot;
        std::shared_ptr<const Function> function_;
    };

    CallSlot() = default;
    CallSlot(const CallSlot&) = delete;
    CallSlot& operator=(const CallSlot&) = delete;

    // Replaces the function (none for an empty one).
    void store(Function function) {
        auto next = function ? std::make_shared<const Function>(std::move(function)) : nullptr;
        locking::MutexLock lock(mutex_);
        function_ = std::move(next);
    }
    CallSlot& operator=(Function function) {
        store(std::move(function));
        return *this;
    }
    Held load() const {
        Held held;
        locking::MutexLock lock(mutex_);
        held.function_ = function_;
        return held;
    }

  private:
    mutable locking::Mutex mutex_;
    std::shared_ptr<const Function> function_ GUARDED_BY(mutex_);
};

} // namespace platform
