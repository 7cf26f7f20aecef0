// WMI client interfaces. Each machine has its own WMI service: namespaces, classes and instances come
// from the machine's facts (see platform/wmi.h), the BIOS's OEM method and event classes from the
// simulated BIOS (see platform/bios.h).
#pragma once

#include "combaseapi.h"
#include "oleauto.h"

typedef LONG CIMTYPE;
enum CIMTYPE_ENUMERATION {
    CIM_ILLEGAL = 0xfff,
    CIM_EMPTY = 0,
    CIM_SINT8 = 16,
    CIM_UINT8 = 17,
    CIM_SINT16 = 2,
    CIM_UINT16 = 18,
    CIM_SINT32 = 3,
    CIM_UINT32 = 19,
    CIM_SINT64 = 20,
    CIM_UINT64 = 21,
    CIM_REAL32 = 4,
    CIM_REAL64 = 5,
    CIM_BOOLEAN = 11,
    CIM_STRING = 8,
    CIM_DATETIME = 101,
    CIM_REFERENCE = 102,
    CIM_CHAR16 = 103,
    CIM_OBJECT = 13,
    CIM_FLAG_ARRAY = 0x2000,
};

enum WBEM_GENERIC_FLAG_TYPE {
    WBEM_FLAG_RETURN_IMMEDIATELY = 0x10,
    WBEM_FLAG_RETURN_WBEM_COMPLETE = 0,
    WBEM_FLAG_BIDIRECTIONAL = 0,
    WBEM_FLAG_FORWARD_ONLY = 0x20,
    WBEM_FLAG_NO_ERROR_OBJECT = 0x40,
    WBEM_FLAG_SEND_STATUS = 0x80,
};

enum WBEM_TIMEOUT_TYPE { WBEM_NO_WAIT = 0, WBEM_INFINITE = (LONG)0xffffffff };
enum WBEM_STATUS_TYPE { WBEM_STATUS_COMPLETE = 0, WBEM_STATUS_REQUIREMENTS = 1, WBEM_STATUS_PROGRESS = 2 };

#define WBEM_FLAVOR_ORIGIN_SYSTEM 0x40
#define WBEM_FLAVOR_ORIGIN_LOCAL 0

#define WBEM_S_NO_ERROR ((HRESULT)0)
#define WBEM_S_FALSE ((HRESULT)1)
#define WBEM_S_TIMEDOUT ((HRESULT)0x40004L)
#define WBEM_S_NO_MORE_DATA ((HRESULT)0x40005L)
#define WBEM_E_FAILED ((HRESULT)0x80041001L)
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002L)
#define WBEM_E_ACCESS_DENIED ((HRESULT)0x80041003L)
#define WBEM_E_TYPE_MISMATCH ((HRESULT)0x80041005L)
#define WBEM_E_OUT_OF_MEMORY ((HRESULT)0x80041006L)
#define WBEM_E_INVALID_PARAMETER ((HRESULT)0x80041008L)
#define WBEM_E_NOT_AVAILABLE ((HRESULT)0x80041009L)
#define WBEM_E_NOT_SUPPORTED ((HRESULT)0x8004100CL)
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100EL)
#define WBEM_E_INVALID_OBJECT ((HRESULT)0x8004100FL)
#define WBEM_E_INVALID_CLASS ((HRESULT)0x80041010L)
#define WBEM_E_INVALID_OPERATION ((HRESULT)0x80041016L)
#define WBEM_E_INVALID_QUERY ((HRESULT)0x80041017L)
#define WBEM_E_INVALID_QUERY_TYPE ((HRESULT)0x80041018L)
#define WBEM_E_ILLEGAL_NULL ((HRESULT)0x80041028L)
#define WBEM_E_INVALID_CIM_TYPE ((HRESULT)0x8004102DL)
#define WBEM_E_INVALID_METHOD ((HRESULT)0x8004102EL)
#define WBEM_E_INVALID_METHOD_PARAMETERS ((HRESULT)0x8004102FL)
#define WBEM_E_CALL_CANCELLED ((HRESULT)0x80041032L)
#define WBEM_E_INVALID_OBJECT_PATH ((HRESULT)0x8004103AL)

RELOCRA_COM_IID(IWbemClassObject, 0xdc12a681, 0x737f, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24)
RELOCRA_COM_IID(IWbemContext, 0x44aca674, 0xe8fc, 0x11d0, 0xa0, 0x7c, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20)
RELOCRA_COM_IID(IWbemCallResult, 0x44aca675, 0xe8fc, 0x11d0, 0xa0, 0x7c, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20)
RELOCRA_COM_IID(IEnumWbemClassObject, 0x027947e1, 0xd731, 0x11ce, 0xa3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x01)
RELOCRA_COM_IID(IWbemObjectSink, 0x7c857801, 0x7381, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24)
RELOCRA_COM_IID(IWbemServices, 0x9556dc99, 0x828c, 0x11cf, 0xa3, 0x7e, 0x00, 0xaa, 0x00, 0x32, 0x40, 0xc7)
RELOCRA_COM_IID(IWbemLocator, 0xdc12a687, 0x737f, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24)
RELOCRA_COM_IID(IUnsecuredApartment, 0x1cfaba8c, 0x1523, 0x11d1, 0xad, 0x79, 0x00, 0xc0, 0x4f, 0xd8, 0xfd,
                0xff)

inline constexpr CLSID CLSID_WbemLocator = {
    0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
inline constexpr CLSID CLSID_UnsecuredApartment = {
    0x49bd2028, 0x1523, 0x11d1, {0xad, 0x79, 0x00, 0xc0, 0x4f, 0xd8, 0xfd, 0xff}};

// The context and call-result objects are accepted (and ignored) where a caller may pass them.
struct IWbemContext : public IUnknown {};
struct IWbemCallResult : public IUnknown {};

struct IWbemClassObject : public IUnknown {
    // Property names are matched without regard to case; "__CLASS", "__PATH", "__RELPATH",
    // "__NAMESPACE", "__SERVER" and "__GENUS" are read-only system properties.
    STDMETHOD(Get)(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) = 0;
    // On an instance the property must exist in its class; pVal null (or VT_NULL) stores a null value.
    STDMETHOD(Put)(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE Type) = 0;
    STDMETHOD(GetMethod)
    (LPCWSTR wszName, LONG lFlags, IWbemClassObject** ppInSignature, IWbemClassObject** ppOutSignature) = 0;
    STDMETHOD(SpawnInstance)(LONG lFlags, IWbemClassObject** ppNewInstance) = 0;
    STDMETHOD(Clone)(IWbemClassObject** ppCopy) = 0;
    // The names of the object's non-system properties, as a SAFEARRAY of BSTR.
    STDMETHOD(GetNames)
    (LPCWSTR wszQualifierName, LONG lFlags, VARIANT* pQualifierVal, SAFEARRAY** pNames) = 0;
};

struct IEnumWbemClassObject : public IUnknown {
    STDMETHOD(Reset)() = 0;
    // WBEM_S_NO_ERROR when uCount objects came back, WBEM_S_FALSE when fewer (the end), or a failure.
    STDMETHOD(Next)(LONG lTimeout, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) = 0;
    STDMETHOD(Skip)(LONG lTimeout, ULONG nCount) = 0;
};

struct IWbemObjectSink : public IUnknown {
    STDMETHOD(Indicate)(LONG lObjectCount, IWbemClassObject** apObjArray) = 0;
    STDMETHOD(SetStatus)(LONG lFlags, HRESULT hResult, BSTR strParam, IWbemClassObject* pObjParam) = 0;
};

struct IWbemServices : public IUnknown {
    STDMETHOD(GetObject)
    (const BSTR strObjectPath, LONG lFlags, IWbemContext* pCtx, IWbemClassObject** ppObject,
     IWbemCallResult** ppCallResult) = 0;
    // WQL: SELECT <*|property list> FROM <class> [WHERE <property> <=|<>|LIKE> '<value>'].
    STDMETHOD(ExecQuery)
    (const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags, IWbemContext* pCtx,
     IEnumWbemClassObject** ppEnum) = 0;
    STDMETHOD(ExecMethod)
    (const BSTR strObjectPath, const BSTR strMethodName, LONG lFlags, IWbemContext* pCtx,
     IWbemClassObject* pInParams, IWbemClassObject** ppOutParams, IWbemCallResult** ppCallResult) = 0;
    // Events of the class named in "SELECT * FROM <class>" reach the sink on a delivery thread.
    STDMETHOD(ExecNotificationQueryAsync)
    (const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags, IWbemContext* pCtx,
     IWbemObjectSink* pResponseHandler) = 0;
    // After it returns, the sink receives no further event.
    STDMETHOD(CancelAsyncCall)(IWbemObjectSink* pSink) = 0;
};

struct IWbemLocator : public IUnknown {
    STDMETHOD(ConnectServer)
    (const BSTR strNetworkResource, const BSTR strUser, const BSTR strPassword, const BSTR strLocale,
     LONG lSecurityFlags, const BSTR strAuthority, IWbemContext* pCtx, IWbemServices** ppNamespace) = 0;
};

struct IUnsecuredApartment : public IUnknown {
    // A stub that forwards the sink calls WMI makes to pObject and keeps it alive until released.
    STDMETHOD(CreateObjectStub)(IUnknown* pObject, IUnknown** ppStub) = 0;
};
