#include "Firmwire.h"

namespace QrSDK {

int Firmwire::GetLocalWmiService(const std::wstring& nameSpace, ComPtr<IWbemServices>* service) {
    // Only the first call in the process sets the security; later ones answer RPC_E_TOO_LATE.
    HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(hr) && hr != RPC_E_TOO_LATE)
        return WMI_SECURITY_INIT_FAILED;

    ComPtr<IWbemLocator> locator;
    hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &locator);
    if (FAILED(hr) || !locator)
        return WMI_LOCATOR_FAILED;

    ComPtr<IWbemServices> proxy;
    hr = locator->ConnectServer(_bstr_t(nameSpace.c_str()), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                &proxy);
    if (FAILED(hr) || !proxy)
        return WMI_CONNECT_FAILED;

    hr = CoSetProxyBlanket(proxy.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr))
        return WMI_PROXY_SECURITY_FAILED;

    if (service)
        *service = proxy;
    return WMI_SUCCESS;
}

int Firmwire::CreateClassMethodObject(IWbemServices* service, const std::wstring& className,
                                      const std::wstring& methodName, ComPtr<IWbemClassObject>* inParams) {
    if (!service)
        return WMI_GET_CLASS_FAILED;
    ComPtr<IWbemClassObject> classObject;
    HRESULT hr = service->GetObject(_bstr_t(className.c_str()), 0, nullptr, &classObject, nullptr);
    if (FAILED(hr) || !classObject)
        return WMI_GET_CLASS_FAILED;

    ComPtr<IWbemClassObject> signature;
    hr = classObject->GetMethod(methodName.c_str(), 0, &signature, nullptr);
    if (FAILED(hr) || !signature)
        return WMI_GET_METHOD_FAILED;

    ComPtr<IWbemClassObject> instance;
    hr = signature->SpawnInstance(0, &instance);
    if (FAILED(hr) || !instance)
        return WMI_SPAWN_INSTANCE_FAILED;

    if (inParams)
        *inParams = instance;
    return WMI_SUCCESS;
}

int Firmwire::GetClassObjectPath(ComPtr<IWbemServices> service, const std::wstring& query,
                                 std::wstring& path) {
    if (!service)
        return WMI_QUERY_EXEC_FAILED;
    ComPtr<IEnumWbemClassObject> enumerator;
    HRESULT hr =
        service->ExecQuery(_bstr_t(L"WQL"), _bstr_t(query.c_str()),
                           WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &enumerator);
    if (FAILED(hr) || !enumerator)
        return WMI_QUERY_EXEC_FAILED;

    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    hr = enumerator->Next(WBEM_INFINITE, 1, &object, &returned);
    if (FAILED(hr) || returned == 0 || !object)
        return WMI_QUERY_NO_RESULT;

    VARIANT value;
    VariantInit(&value);
    hr = object->Get(L"__PATH", 0, &value, nullptr, nullptr);
    if (FAILED(hr))
        return WMI_QUERY_GET_FAILED;
    path = (value.vt == VT_BSTR && value.bstrVal) ? value.bstrVal : L"";
    VariantClear(&value);
    return WMI_SUCCESS;
}

} // namespace QrSDK
