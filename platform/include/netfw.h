// The Windows Firewall's COM interfaces: the policy (NetFwPolicy2), its rule collection and rules
// (NetFwRule). Created with CoCreateInstance (in-process server) on a thread that initialised COM.
#pragma once

#include "minwindef.h"
#include "oaidl.h"
#include "unknwn.h"
#include "winerror.h"

typedef enum NET_FW_RULE_DIRECTION_ {
    NET_FW_RULE_DIR_IN = 1,
    NET_FW_RULE_DIR_OUT = 2,
    NET_FW_RULE_DIR_MAX = 3,
} NET_FW_RULE_DIRECTION;

typedef enum NET_FW_ACTION_ {
    NET_FW_ACTION_BLOCK = 0,
    NET_FW_ACTION_ALLOW = 1,
    NET_FW_ACTION_MAX = 2,
} NET_FW_ACTION;

typedef enum NET_FW_IP_PROTOCOL_ {
    NET_FW_IP_PROTOCOL_TCP = 6,
    NET_FW_IP_PROTOCOL_UDP = 17,
    NET_FW_IP_PROTOCOL_ANY = 256,
} NET_FW_IP_PROTOCOL;

typedef enum NET_FW_PROFILE_TYPE2_ {
    NET_FW_PROFILE2_DOMAIN = 0x1,
    NET_FW_PROFILE2_PRIVATE = 0x2,
    NET_FW_PROFILE2_PUBLIC = 0x4,
    NET_FW_PROFILE2_ALL = 0x7FFFFFFF,
} NET_FW_PROFILE_TYPE2;

inline constexpr CLSID CLSID_NetFwPolicy2 = {
    0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
inline constexpr CLSID CLSID_NetFwRule = {
    0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};

RELOCRA_COM_IID(INetFwRule, 0xAF230D27, 0xBABA, 0x4E42, 0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2)
RELOCRA_COM_IID(INetFwRules, 0x9C4C6277, 0x5027, 0x441E, 0xAF, 0xAE, 0xCA, 0x1F, 0x54, 0x2D, 0xA0, 0x09)
RELOCRA_COM_IID(INetFwPolicy2, 0x98325047, 0xC671, 0x4174, 0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86)

// A rule. One taken from the rule collection is the stored rule itself: what is put changes it.
struct INetFwRule : public IUnknown {
    STDMETHOD(get_Name)(BSTR* name) = 0;
    STDMETHOD(put_Name)(BSTR name) = 0;
    STDMETHOD(get_Description)(BSTR* description) = 0;
    STDMETHOD(put_Description)(BSTR description) = 0;
    STDMETHOD(get_ApplicationName)(BSTR* imageFileName) = 0;
    STDMETHOD(put_ApplicationName)(BSTR imageFileName) = 0;
    STDMETHOD(get_Protocol)(LONG* protocol) = 0;
    STDMETHOD(put_Protocol)(LONG protocol) = 0;
    STDMETHOD(get_Direction)(NET_FW_RULE_DIRECTION* direction) = 0;
    STDMETHOD(put_Direction)(NET_FW_RULE_DIRECTION direction) = 0;
    STDMETHOD(get_Profiles)(LONG* profileTypesBitmask) = 0;
    STDMETHOD(put_Profiles)(LONG profileTypesBitmask) = 0;
    STDMETHOD(get_Enabled)(VARIANT_BOOL* enabled) = 0;
    STDMETHOD(put_Enabled)(VARIANT_BOOL enabled) = 0;
    STDMETHOD(get_Grouping)(BSTR* context) = 0;
    STDMETHOD(put_Grouping)(BSTR context) = 0;
    STDMETHOD(get_EdgeTraversal)(VARIANT_BOOL* enabled) = 0;
    STDMETHOD(put_EdgeTraversal)(VARIANT_BOOL enabled) = 0;
    STDMETHOD(get_Action)(NET_FW_ACTION* action) = 0;
    STDMETHOD(put_Action)(NET_FW_ACTION action) = 0;

  protected:
    ~INetFwRule() = default;
};

struct INetFwRules : public IUnknown {
    STDMETHOD(get_Count)(LONG* count) = 0;
    // Changing the rules needs an elevated process (E_ACCESSDENIED otherwise).
    STDMETHOD(Add)(INetFwRule* rule) = 0;
    // Removes the rules of that name; a name no rule has changes nothing.
    STDMETHOD(Remove)(BSTR name) = 0;
    // The first rule of that name, or HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
    STDMETHOD(Item)(BSTR name, INetFwRule** rule) = 0;

  protected:
    ~INetFwRules() = default;
};

struct INetFwPolicy2 : public IUnknown {
    STDMETHOD(get_CurrentProfileTypes)(LONG* profileTypesBitmask) = 0;
    STDMETHOD(get_FirewallEnabled)(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL* enabled) = 0;
    STDMETHOD(put_FirewallEnabled)(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL enabled) = 0;
    STDMETHOD(get_Rules)(INetFwRules** rules) = 0;

  protected:
    ~INetFwPolicy2() = default;
};
