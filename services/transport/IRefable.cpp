#include "IRefable.h"

namespace {
std::atomic<int> g_instances{0};
}

IRefable::IRefable() : instanceNumber_(g_instances.fetch_add(1) + 1) {}

int IRefable::Ref() {
    return refCount_.fetch_add(1) + 1;
}

int IRefable::Unref() {
    int count = refCount_.fetch_sub(1) - 1;
    if (count == 0)
        OnUnrefToZero();
    return count;
}
