// The network-connections manager (COM): the machine's network connections with their names and
// device names, one per network adapter of the device tree.
#pragma once

#include "combaseapi.h"
#include "minwindef.h"
#include "unknwn.h"

typedef enum tagNETCONMGR_ENUM_FLAGS {
    NCME_DEFAULT = 0,
    NCME_HIDDEN = 1,
} NETCONMGR_ENUM_FLAGS;

typedef enum tagNETCON_MEDIATYPE {
    NCM_NONE = 0,
    NCM_DIRECT = 1,
    NCM_ISDN = 2,
    NCM_LAN = 3,
    NCM_PHONE = 4,
    NCM_TUNNEL = 5,
} NETCON_MEDIATYPE;

typedef enum tagNETCON_STATUS {
    NCS_DISCONNECTED = 0,
    NCS_CONNECTING = 1,
    NCS_CONNECTED = 2,
    NCS_DISCONNECTING = 3,
    NCS_HARDWARE_NOT_PRESENT = 4,
    NCS_HARDWARE_DISABLED = 5,
    NCS_HARDWARE_MALFUNCTION = 6,
    NCS_MEDIA_DISCONNECTED = 7,
} NETCON_STATUS;

typedef struct tagNETCON_PROPERTIES {
    GUID guidId;
    LPWSTR pszwName;
    LPWSTR pszwDeviceName;
    NETCON_STATUS Status;
    NETCON_MEDIATYPE MediaType;
    DWORD dwCharacter;
    CLSID clsidThisObject;
    CLSID clsidUiObject;
} NETCON_PROPERTIES;

inline constexpr CLSID CLSID_ConnectionManager = {
    0xBA126AD1, 0x2166, 0x11D1, {0xB1, 0xD0, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
RELOCRA_COM_IID(IEnumNetConnection, 0xC08956A0, 0x1CD3, 0x11D1, 0xB1, 0xC5, 0x00, 0x80, 0x5F, 0xC1, 0x27,
                0x0E)
RELOCRA_COM_IID(INetConnection, 0xC08956A1, 0x1CD3, 0x11D1, 0xB1, 0xC5, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E)
RELOCRA_COM_IID(INetConnectionManager, 0xC08956A2, 0x1CD3, 0x11D1, 0xB1, 0xC5, 0x00, 0x80, 0x5F, 0xC1, 0x27,
                0x0E)

struct INetConnection : public IUnknown {
    STDMETHOD(Connect)() = 0;
    STDMETHOD(Disconnect)() = 0;
    STDMETHOD(Delete)() = 0;
    STDMETHOD(Duplicate)(LPCWSTR pszwDuplicateName, INetConnection** ppCon) = 0;
    // The properties, allocated with CoTaskMemAlloc; the caller frees them with NcFreeNetconProperties.
    STDMETHOD(GetProperties)(NETCON_PROPERTIES** ppProps) = 0;
    STDMETHOD(GetUiObjectClassId)(CLSID* pclsid) = 0;
    STDMETHOD(Rename)(LPCWSTR pszwNewName) = 0;
};

struct IEnumNetConnection : public IUnknown {
    STDMETHOD(Next)(ULONG celt, INetConnection** rgelt, ULONG* pceltFetched) = 0;
    STDMETHOD(Skip)(ULONG celt) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumNetConnection** ppenum) = 0;
};

struct INetConnectionManager : public IUnknown {
    STDMETHOD(EnumConnections)(NETCONMGR_ENUM_FLAGS Flags, IEnumNetConnection** ppEnum) = 0;
};

extern "C" {
WINBASEAPI void WINAPI NcFreeNetconProperties(NETCON_PROPERTIES* pProps);
}

namespace platform::net {
// Used by CoCreateInstance for CLSID_ConnectionManager.
PLATFORM_EXPORT HRESULT CreateConnectionManager(REFIID riid, void** ppv);
} // namespace platform::net
