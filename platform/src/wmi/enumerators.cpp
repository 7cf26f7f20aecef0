// WMI's IEnumWbemClassObject; keeps the rows not yet handed out and a deferred failure.
#include "wmi/objects.h"
#include "platform/locking.h"

namespace platform::wmi::detail {

Enumerator::~Enumerator() {
    for (auto* o : objects)
        if (o)
            o->Release();
}

HRESULT Enumerator::Reset() {
    // A forward-only enumerator cannot go back.
    return WBEM_E_INVALID_OPERATION;
}

HRESULT Enumerator::Next(LONG, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) {
    WMI_FAIL_POINT("IEnumWbemClassObject::Next");
    if (!apObjects || !puReturned)
        return WBEM_E_INVALID_PARAMETER;
    locking::MutexLock lock(mutex_);
    *puReturned = 0;
    if (FAILED(deferred))
        return deferred;
    while (*puReturned < uCount && next < objects.size()) {
        apObjects[*puReturned] = objects[next];
        objects[next++] = nullptr; // the caller owns it now
        ++*puReturned;
    }
    return *puReturned == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
}

HRESULT Enumerator::Skip(LONG, ULONG nCount) {
    locking::MutexLock lock(mutex_);
    if (FAILED(deferred))
        return deferred;
    ULONG skipped = 0;
    while (skipped < nCount && next < objects.size()) {
        objects[next++]->Release();
        objects[next - 1] = nullptr;
        ++skipped;
    }
    return skipped == nCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
}

} // namespace platform::wmi::detail
