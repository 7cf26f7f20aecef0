// WMI's event delivery to asynchronous sinks; keeps the subscriptions, the raised batches and a thread.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/machine.h"
#include "platform/text.h"
#include "wmi/events.h"
#include "wmi/objects.h"
#include "platform/locking.h"

namespace platform::wmi {
namespace detail {
namespace {

// Subscriptions and the delivery thread; batches are delivered in the order they were raised.
class EventHub {
  public:
    struct Batch {
        std::wstring nameSpace;
        std::wstring className;
        std::filesystem::path machine;
        std::vector<Json> events;
    };

    static EventHub& Instance() {
        static EventHub hub;
        return hub;
    }

    void Subscribe(Subscription s) {
        s.sink->AddRef();
        locking::MutexLock lock(mutex_);
        subscriptions_.push_back(s);
    }

    bool Cancel(IWbemObjectSink* sink) {
        std::vector<Subscription> removed;
        {
            locking::MutexLock lock(mutex_);
            // No event reaches the sink once the cancel returns, unless the cancel comes from inside it.
            if (std::this_thread::get_id() != worker_.get_id())
                lock.Wait(idle_, [&]() REQUIRES(mutex_) { return delivering_ != sink; });
            for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
                if (it->sink == sink) {
                    removed.push_back(*it);
                    it = subscriptions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& s : removed) {
            if (s.flags & WBEM_FLAG_SEND_STATUS)
                s.sink->SetStatus(WBEM_STATUS_COMPLETE, WBEM_E_CALL_CANCELLED, nullptr, nullptr);
            s.sink->Release();
        }
        return !removed.empty();
    }

    void Raise(Batch batch) {
        locking::MutexLock lock(mutex_);
        if (!worker_.joinable())
            worker_ = std::thread([this] { Run(); });
        queue_.push_back(std::move(batch));
        ++queued_;
        wake_.notify_all();
    }

    void WaitDelivered() {
        locking::MutexLock lock(mutex_);
        uint64_t target = queued_;
        lock.Wait(idle_, [&]() REQUIRES(mutex_) { return delivered_ >= target; });
    }

    size_t Count() {
        locking::MutexLock lock(mutex_);
        return subscriptions_.size();
    }

    ~EventHub() {
        {
            locking::MutexLock lock(mutex_);
            stop_ = true;
            wake_.notify_all();
        }
        if (worker_.joinable())
            worker_.join();
        for (auto& s : subscriptions_)
            s.sink->Release();
    }

  private:
    void Run() {
        locking::MutexLock lock(mutex_);
        while (true) {
            lock.Wait(wake_, [&]() REQUIRES(mutex_) { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            Batch batch = std::move(queue_.front());
            queue_.pop_front();
            std::vector<ClassDef> classes;
            lock.Unlock();
            BuildNamespace(batch.nameSpace, classes);
            lock.Lock();
            ClassDef* def = FindClass(classes, batch.className);
            for (size_t i = 0; def && i < subscriptions_.size(); ++i) {
                Subscription s = subscriptions_[i];
                if (s.nameSpace != batch.nameSpace || !EqualsNoCase(s.className, batch.className) ||
                    s.machine != batch.machine)
                    continue;
                delivering_ = s.sink;
                lock.Unlock();
                std::vector<IWbemClassObject*> objects;
                for (const auto& e : batch.events)
                    objects.push_back(MakeInstance(*def, e, batch.nameSpace));
                s.sink->Indicate(static_cast<LONG>(objects.size()), objects.data());
                for (auto* o : objects)
                    o->Release();
                lock.Lock();
                delivering_ = nullptr;
                idle_.notify_all();
            }
            ++delivered_;
            idle_.notify_all();
        }
    }

    locking::Mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<Subscription> subscriptions_ GUARDED_BY(mutex_);
    std::deque<Batch> queue_ GUARDED_BY(mutex_);
    uint64_t queued_ GUARDED_BY(mutex_) = 0;
    uint64_t delivered_ GUARDED_BY(mutex_) = 0;
    IWbemObjectSink* delivering_ GUARDED_BY(mutex_) = nullptr;
    bool stop_ GUARDED_BY(mutex_) = false;
    std::thread worker_;
};

} // namespace

void Subscribe(Subscription s) {
    EventHub::Instance().Subscribe(std::move(s));
}

bool CancelSubscription(IWbemObjectSink* sink) {
    return EventHub::Instance().Cancel(sink);
}

} // namespace detail

using detail::EventHub;
using detail::Json;
using detail::NormalizeNamespace;

void RaiseEvents(const std::wstring& nameSpace, const std::wstring& className,
                 const std::vector<Json>& events) {
    EventHub::Instance().Raise({NormalizeNamespace(nameSpace), className, Machine::Current().Root(), events});
}

void WaitEventsDelivered() {
    EventHub::Instance().WaitDelivered();
}

size_t SubscriptionCount() {
    return EventHub::Instance().Count();
}

} // namespace platform::wmi
