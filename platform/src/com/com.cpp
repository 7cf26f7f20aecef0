// COM's apartments, CoInitializeSecurity, CoCreateInstance; keeps thread apartments, whether security is set.
//
// Only the classes the machine offers can be created: the WMI locator (in process), the unsecured
// apartment and the network-connections manager (local servers), the firewall's policy and rule and
// the shell link and the Start menu's pinned list (in process), the desktop wallpaper (local server).
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "combaseapi.h"
#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "netcon.h"
#include "wbemidl.h"
#include "wmi/wmi_internal.h"
#include "com/firewall_internal.h"
#include "shell/shell_links_internal.h"
#include "shell/desktop_wallpaper_internal.h"
#include "shell/start_menu_pins_internal.h"
#include "shobjidl.h"
#include "platform/locking.h"

namespace {

struct Apartment {
    ULONG count = 0;
    DWORD model = COINIT_MULTITHREADED;
};
thread_local Apartment t_apartment;

locking::Mutex g_securityMutex;
bool g_securitySet GUARDED_BY(g_securityMutex) = false;

DWORD ModelOf(DWORD coInit) {
    return coInit & COINIT_APARTMENTTHREADED;
}

bool ThreadInitialized() {
    return t_apartment.count > 0;
}

} // namespace

extern "C" {

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
    if (auto failure = platform::ConsumeFailure("CoInitializeEx"))
        return static_cast<HRESULT>(*failure);
    Apartment& apartment = t_apartment;
    if (apartment.count == 0) {
        apartment.model = ModelOf(dwCoInit);
        apartment.count = 1;
        return S_OK;
    }
    if (apartment.model != ModelOf(dwCoInit))
        return RPC_E_CHANGED_MODE;
    ++apartment.count;
    return S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize(void) {
    if (t_apartment.count > 0)
        --t_apartment.count;
}

HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*, void*, DWORD, DWORD,
                             void*, DWORD, void*) {
    if (auto failure = platform::ConsumeFailure("CoInitializeSecurity"))
        return static_cast<HRESULT>(*failure);
    if (!ThreadInitialized())
        return CO_E_NOTINITIALIZED;
    locking::MutexLock lock(g_securityMutex);
    if (g_securitySet)
        return RPC_E_TOO_LATE;
    g_securitySet = true;
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (auto failure = platform::ConsumeFailure("CoCreateInstance"))
        return static_cast<HRESULT>(*failure);
    if (!ThreadInitialized())
        return CO_E_NOTINITIALIZED;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    if (rclsid == CLSID_WbemLocator) {
        if (!(dwClsContext & CLSCTX_INPROC_SERVER))
            return REGDB_E_CLASSNOTREG;
        return platform::wmi::detail::CreateLocator(riid, ppv);
    }
    if (rclsid == CLSID_UnsecuredApartment) {
        if (!(dwClsContext & CLSCTX_LOCAL_SERVER))
            return REGDB_E_CLASSNOTREG;
        return platform::wmi::detail::CreateUnsecuredApartment(riid, ppv);
    }
    if (rclsid == CLSID_NetFwPolicy2 || rclsid == CLSID_NetFwRule) {
        if (!(dwClsContext & CLSCTX_INPROC_SERVER))
            return REGDB_E_CLASSNOTREG;
        return rclsid == CLSID_NetFwPolicy2 ? platform::firewall::detail::CreatePolicy(riid, ppv)
                                            : platform::firewall::detail::CreateRule(riid, ppv);
    }
    if (rclsid == CLSID_ConnectionManager) {
        if (!(dwClsContext & CLSCTX_LOCAL_SERVER))
            return REGDB_E_CLASSNOTREG;
        return platform::net::CreateConnectionManager(riid, ppv);
    }
    if (rclsid == CLSID_ShellLink) {
        if (!(dwClsContext & CLSCTX_INPROC_SERVER))
            return REGDB_E_CLASSNOTREG;
        return platform::shell::detail::CreateShellLink(riid, ppv);
    }
    if (rclsid == CLSID_DesktopWallpaper) {
        if (!(dwClsContext & CLSCTX_LOCAL_SERVER))
            return REGDB_E_CLASSNOTREG;
        return platform::shell::detail::CreateDesktopWallpaper(riid, ppv);
    }
    if (rclsid == CLSID_StartMenuPin) {
        if (!(dwClsContext & CLSCTX_INPROC_SERVER))
            return REGDB_E_CLASSNOTREG;
        return platform::shell::detail::CreateStartMenuPinnedList(riid, ppv);
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoSetProxyBlanket(IUnknown* pProxy, DWORD, DWORD, OLECHAR*, DWORD dwAuthnLevel, DWORD dwImpLevel,
                          RPC_AUTH_IDENTITY_HANDLE, DWORD) {
    if (auto failure = platform::ConsumeFailure("CoSetProxyBlanket"))
        return static_cast<HRESULT>(*failure);
    if (!pProxy)
        return E_INVALIDARG;
    if (dwAuthnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY || dwImpLevel > RPC_C_IMP_LEVEL_DELEGATE)
        return E_INVALIDARG;
    // Only WMI service proxies come from another "process" here; anything else is not a proxy.
    IWbemServices* services = nullptr;
    if (FAILED(pProxy->QueryInterface(IID_IWbemServices, reinterpret_cast<void**>(&services))))
        return E_NOINTERFACE;
    services->Release();
    return S_OK;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    return std::malloc(cb ? cb : 1);
}
void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

} // extern "C"
