#include "WmiExecute.h"

#include "ComApartment.h"
#include "Firmwire.h"
#include "WmiCallTimer.h"

namespace QrSDK {

WmiExecute::WmiExecute(const std::wstring& nameSpace) : nameSpace_(nameSpace) {}

WmiExecute::~WmiExecute() = default;

int WmiExecute::ExecuteMethodImpl(const std::wstring& className, const std::wstring& methodName,
                                  const std::wstring& instanceQuery,
                                  std::function<bool(ComPtr<IWbemClassObject>)> setIn,
                                  std::function<bool(ComPtr<IWbemClassObject>)> getOut) {
    int result = WMI_SUCCESS;
    WmiCallTimer timer(WmiType::Method,
                       nameSpace_ + L":" + className + L":" + methodName + L":" + instanceQuery, &result);
    ComApartment apartment;

    ComPtr<IWbemServices> service;
    result = Firmwire::GetLocalWmiService(nameSpace_, &service);
    if (result != WMI_SUCCESS)
        return result;

    std::wstring path;
    result = Firmwire::GetClassObjectPath(service, instanceQuery, path);
    if (result != WMI_SUCCESS)
        return result;

    ComPtr<IWbemClassObject> inParams;
    result = Firmwire::CreateClassMethodObject(service.Get(), className, methodName, &inParams);
    if (result != WMI_SUCCESS)
        return result;

    if (!setIn(inParams))
        return result = BIOS_WMI_PARAM_FAILED;

    ComPtr<IWbemClassObject> outParams;
    HRESULT hr = service->ExecMethod(_bstr_t(path.c_str()), _bstr_t(methodName.c_str()), 0, nullptr,
                                     inParams.Get(), &outParams, nullptr);
    if (hr != WBEM_S_NO_ERROR || !outParams)
        return result = BIOS_WMI_EXEC_FAILED;

    if (!getOut(outParams))
        return result = BIOS_WMI_OUTPUT_FAILED;
    return result;
}

bool WmiExecute::SetParam(ComPtr<IWbemClassObject>& in, const std::pair<std::wstring, std::wstring>& param) {
    if (param.first.empty() || !in)
        return false;
    if (param.second.empty())
        return in->Put(param.first.c_str(), 0, nullptr, 0) == WBEM_S_NO_ERROR;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = _bstr_t(param.second.c_str()).Detach();
    HRESULT hr = in->Put(param.first.c_str(), 0, &value, 0);
    VariantClear(&value);
    return SUCCEEDED(hr);
}

bool WmiExecute::SetParam(ComPtr<IWbemClassObject>& in, const std::pair<std::wstring, unsigned int>& param) {
    if (param.first.empty() || !in)
        return false;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UINT;
    value.uintVal = param.second;
    return SUCCEEDED(in->Put(param.first.c_str(), 0, &value, 0));
}

bool WmiExecute::SetParam(ComPtr<IWbemClassObject>& in, const std::pair<std::wstring, int>& param) {
    if (param.first.empty() || !in)
        return false;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_INT;
    value.intVal = param.second;
    return SUCCEEDED(in->Put(param.first.c_str(), 0, &value, 0));
}

bool WmiExecute::SetParam(ComPtr<IWbemClassObject>& in, const std::pair<std::wstring, void*>& param) {
    if (param.first.empty() || !in)
        return false;
    return SUCCEEDED(in->Put(param.first.c_str(), 0, static_cast<VARIANT*>(param.second), 0));
}

bool WmiExecute::SetParam(ComPtr<IWbemClassObject>& in,
                          const std::pair<std::wstring, std::vector<std::wstring>>& param) {
    if (param.first.empty() || !in)
        return false;
    if (param.second.empty())
        return SUCCEEDED(in->Put(param.first.c_str(), 0, nullptr, 0));
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(param.second.size()));
    if (!array)
        return false;
    for (LONG i = 0; i < static_cast<LONG>(param.second.size()); ++i) {
        BSTR text = SysAllocString(param.second[i].c_str());
        if (!text)
            break; // the array keeps its size; the remaining elements stay empty
        HRESULT hr = SafeArrayPutElement(array, &i, text);
        SysFreeString(text);
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            return false;
        }
    }
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_BSTR;
    value.parray = array;
    HRESULT hr = in->Put(param.first.c_str(), 0, &value, 0);
    VariantClear(&value);
    return SUCCEEDED(hr);
}

bool WmiExecute::SetParam(ComPtr<IWbemClassObject>& in, const std::pair<std::wstring, bool>& param) {
    if (param.first.empty() || !in)
        return false;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BOOL;
    value.boolVal = param.second ? VARIANT_TRUE : VARIANT_FALSE;
    return SUCCEEDED(in->Put(param.first.c_str(), 0, &value, 0));
}

namespace {

// Reads a named out-parameter; true also for an empty name, which reads nothing.
template <class Apply> bool ReadOut(IWbemClassObject* out, const std::wstring& name, Apply apply) {
    if (name.empty())
        return true;
    if (!out)
        return false;
    VARIANT value;
    VariantInit(&value);
    if (FAILED(out->Get(name.c_str(), 0, &value, nullptr, nullptr)))
        return false;
    apply(value);
    VariantClear(&value);
    return true;
}

} // namespace

bool WmiExecute::GetResult(ComPtr<IWbemClassObject> out, std::pair<std::wstring, std::wstring>& param) {
    return ReadOut(out.Get(), param.first, [&](const VARIANT& v) {
        param.second = (v.vt == VT_BSTR && v.bstrVal) ? std::wstring(v.bstrVal) : std::wstring();
    });
}

bool WmiExecute::GetResult(ComPtr<IWbemClassObject> out, std::pair<std::wstring, int>& param) {
    return ReadOut(out.Get(), param.first, [&](const VARIANT& v) { param.second = v.lVal; });
}

bool WmiExecute::GetResult(ComPtr<IWbemClassObject> out, std::pair<std::wstring, unsigned int>& param) {
    return ReadOut(out.Get(), param.first, [&](const VARIANT& v) { param.second = v.ulVal; });
}

bool WmiExecute::GetResult(ComPtr<IWbemClassObject> out, std::pair<std::wstring, bool>& param) {
    return ReadOut(out.Get(), param.first,
                   [&](const VARIANT& v) { param.second = v.boolVal == VARIANT_TRUE; });
}

} // namespace QrSDK
