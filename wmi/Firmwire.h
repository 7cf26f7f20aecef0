// The base of the WMI library: connecting to a local namespace, the in-parameter object of a class
// method and the object path of the instance a query selects.
#pragma once

#include <string>

#include "WmiDefine.h"

namespace QrSDK {

class FIRMWIRE_EXPORT Firmwire {
  public:
    Firmwire() = default;
    Firmwire(const Firmwire&) = default;
    Firmwire& operator=(const Firmwire&) { return *this; }
    Firmwire& operator=(Firmwire&&) noexcept { return *this; }

    // The caller has initialised COM on its thread. Connects anew on every call.
    static int GetLocalWmiService(const std::wstring& nameSpace, ComPtr<IWbemServices>* service);
    static int CreateClassMethodObject(IWbemServices* service, const std::wstring& className,
                                       const std::wstring& methodName, ComPtr<IWbemClassObject>* inParams);
    static int GetClassObjectPath(ComPtr<IWbemServices> service, const std::wstring& query,
                                  std::wstring& path);
};

} // namespace QrSDK
