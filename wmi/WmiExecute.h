// Calls a method of a WMI class on the instance a query selects, with named in- and out-parameters.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "WmiDefine.h"

namespace QrSDK {

class FIRMWIRE_EXPORT WmiExecute {
  public:
    explicit WmiExecute(const std::wstring& nameSpace);
    ~WmiExecute();

    // inParams: a tuple of std::pair<std::wstring, V> (V: std::wstring, unsigned int, int, void* to
    // the caller's own VARIANT, std::vector<std::wstring>, bool); outParams: a tuple of references
    // to std::pair<std::wstring, V> (V: std::wstring, int, unsigned int, bool), e.g. from std::tie.
    // 0, or the failing step's code: BIOS_WMI_PARAM_FAILED when an in-parameter cannot be set,
    // BIOS_WMI_OUTPUT_FAILED when an out-parameter cannot be read.
    template <class... In, class... Out>
    int ExecuteMethod(const std::wstring& className, const std::wstring& methodName,
                      const std::wstring& instanceQuery,
                      const std::tuple<std::pair<std::wstring, In>...>& inParams,
                      std::tuple<std::pair<std::wstring, Out>&...> outParams) {
        return ExecuteMethodImpl(
            className, methodName, instanceQuery,
            [&](ComPtr<IWbemClassObject> in) {
                return std::apply([&](const auto&... param) { return (true && ... && SetParam(in, param)); },
                                  inParams);
            },
            [&](ComPtr<IWbemClassObject> out) {
                return std::apply([&](auto&... param) { return (true && ... && GetResult(out, param)); },
                                  outParams);
            });
    }

  private:
    int ExecuteMethodImpl(const std::wstring& className, const std::wstring& methodName,
                          const std::wstring& instanceQuery,
                          std::function<bool(ComPtr<IWbemClassObject>)> setIn,
                          std::function<bool(ComPtr<IWbemClassObject>)> getOut);

    static bool SetParam(ComPtr<IWbemClassObject>& in, const std::pair<std::wstring, std::wstring>& param);
    static bool SetParam(ComPtr<IWbemClassObject>& in, const std::pair<std::wstring, unsigned int>& param);
    static bool SetParam(ComPtr<IWbemClassObject>& in, const std::pair<std::wstring, int>& param);
    static bool SetParam(ComPtr<IWbemClassObject>& in, const std::pair<std::wstring, void*>& param);
    static bool SetParam(ComPtr<IWbemClassObject>& in,
                         const std::pair<std::wstring, std::vector<std::wstring>>& param);
    static bool SetParam(ComPtr<IWbemClassObject>& in, const std::pair<std::wstring, bool>& param);

    static bool GetResult(ComPtr<IWbemClassObject> out, std::pair<std::wstring, std::wstring>& param);
    static bool GetResult(ComPtr<IWbemClassObject> out, std::pair<std::wstring, int>& param);
    static bool GetResult(ComPtr<IWbemClassObject> out, std::pair<std::wstring, unsigned int>& param);
    static bool GetResult(ComPtr<IWbemClassObject> out, std::pair<std::wstring, bool>& param);

    std::wstring nameSpace_;
};

} // namespace QrSDK
