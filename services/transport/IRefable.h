// A logically counted object: Ref and Unref move a count of holders of their own (apart from the
// shared pointers that own the object), and reaching zero is announced once per drop to zero.
#pragma once

#include <atomic>

#include "services_export.h"

class SERVICES_EXPORT IRefable {
  public:
    IRefable();
    virtual ~IRefable() = default;
    // Called when Unref brings the count to 0.
    virtual void OnUnrefToZero() {}

    // The new count.
    int Ref();
    // The new count; at 0 OnUnrefToZero has run.
    int Unref();
    int RefCount() const { return refCount_.load(); }
    int InstanceNumber() const { return instanceNumber_; }

  private:
    std::atomic<int> refCount_{0};
    int instanceNumber_;
};
