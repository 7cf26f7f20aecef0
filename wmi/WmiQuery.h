// Runs a WQL query in one namespace and hands one named property of every result object on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "WmiDefine.h"

namespace QrSDK {

class FIRMWIRE_EXPORT WmiQuery {
  public:
    explicit WmiQuery(const std::wstring& nameSpace);
    ~WmiQuery();

    // Collects the property of every selected object (of the first only when stopAfterFirst): 0 with
    // at least one value, WMI_QUERY_NO_RESULT when none came back, else the failing step's code (the
    // values read before a WMI_QUERY_GET_FAILED stay in the vector). Compiled into each caller.
    template <class T>
    int ExcuteQuery(const std::wstring& query, const std::wstring& property, std::vector<T>& values,
                    bool stopAfterFirst) {
        values.clear();
        int result = ExcuteQueryImpl(query, property, stopAfterFirst,
                                     [&](VARIANT& value) { GetResult(value, values); });
        if (result != WMI_SUCCESS)
            return result;
        return values.empty() ? WMI_QUERY_NO_RESULT : WMI_SUCCESS;
    }

  private:
    int ExcuteQueryImpl(const std::wstring& query, const std::wstring& property, bool stopAfterFirst,
                        std::function<void(VARIANT&)> onValue);
    int GetEnumClassObj(const std::wstring& query, ComPtr<IEnumWbemClassObject>* enumerator);

    static void GetResult(const VARIANT& value, std::vector<std::wstring>& values);
    static void GetResult(const VARIANT& value, std::vector<unsigned int>& values);
    static void GetResult(const VARIANT& value, std::vector<unsigned long>& values);
    static void GetResult(const VARIANT& value, std::vector<bool>& values);
    static void GetResult(const VARIANT& value, std::vector<unsigned char>& values);

    std::wstring nameSpace_;
};

} // namespace QrSDK
