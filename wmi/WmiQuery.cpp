#include "WmiQuery.h"

#include "ComApartment.h"
#include "Firmwire.h"
#include "WmiCallTimer.h"

namespace QrSDK {

WmiQuery::WmiQuery(const std::wstring& nameSpace) : nameSpace_(nameSpace) {}

WmiQuery::~WmiQuery() = default;

int WmiQuery::GetEnumClassObj(const std::wstring& query, ComPtr<IEnumWbemClassObject>* enumerator) {
    ComPtr<IWbemServices> service;
    int result = Firmwire::GetLocalWmiService(nameSpace_, &service);
    if (result != WMI_SUCCESS)
        return result;
    ComPtr<IEnumWbemClassObject> found;
    HRESULT hr = service->ExecQuery(_bstr_t(L"WQL"), _bstr_t(query.c_str()),
                                    WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &found);
    if (FAILED(hr) || !found)
        return WMI_QUERY_EXEC_FAILED;
    if (enumerator)
        *enumerator = found;
    return WMI_SUCCESS;
}

int WmiQuery::ExcuteQueryImpl(const std::wstring& query, const std::wstring& property, bool stopAfterFirst,
                              std::function<void(VARIANT&)> onValue) {
    int result = WMI_SUCCESS;
    WmiCallTimer timer(WmiType::Query, nameSpace_ + L":" + query + L":" + property, &result);
    ComApartment apartment;

    ComPtr<IEnumWbemClassObject> enumerator;
    result = GetEnumClassObj(query, &enumerator);
    if (result != WMI_SUCCESS)
        return result;

    while (true) {
        ComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        // An error that WMI reports only while the rows are fetched ends the walk without a failure.
        HRESULT hr = enumerator->Next(WBEM_INFINITE, 1, &object, &returned);
        if (FAILED(hr) || returned == 0 || !object)
            break;
        VARIANT value;
        VariantInit(&value);
        hr = object->Get(property.c_str(), 0, &value, nullptr, nullptr);
        if (FAILED(hr)) {
            result = WMI_QUERY_GET_FAILED;
            break;
        }
        try {
            onValue(value);
        } catch (...) {
            VariantClear(&value);
            throw;
        }
        VariantClear(&value);
        if (stopAfterFirst)
            break;
    }
    return result;
}

void WmiQuery::GetResult(const VARIANT& value, std::vector<std::wstring>& values) {
    // Only a string value is read through its pointer; any other type would be misread as one.
    if (value.vt == VT_BSTR && value.bstrVal)
        values.emplace_back(value.bstrVal);
}

void WmiQuery::GetResult(const VARIANT& value, std::vector<unsigned int>& values) {
    if (value.vt != VT_EMPTY)
        values.push_back(value.ulVal);
}

void WmiQuery::GetResult(const VARIANT& value, std::vector<unsigned long>& values) {
    if (value.vt != VT_EMPTY)
        values.push_back(value.ulVal);
}

void WmiQuery::GetResult(const VARIANT& value, std::vector<bool>& values) {
    if (value.vt != VT_EMPTY)
        values.push_back(value.boolVal == VARIANT_TRUE);
}

void WmiQuery::GetResult(const VARIANT& value, std::vector<unsigned char>& values) {
    if (value.vt == VT_EMPTY || !(value.vt & VT_ARRAY) || !value.parray)
        return;
    SAFEARRAY* array = value.parray;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)))
        return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    values.insert(values.end(), bytes, bytes + array->rgsabound[0].cElements);
    SafeArrayUnaccessData(array);
}

} // namespace QrSDK
