// Netwell's IEProxyHelper as Skyward reaches it: this file sees only Netwell's class.
#include "netwell/IEProxyHelper.h"

#include "ProxySides.h"

namespace proxy_sides {

SideAnswer AskNetwell(const std::string& host) {
    IEProxyHelper* helper = IEProxyHelper::GetInstance(host);
    SideAnswer answer;
    answer.found = helper->GetDefaultIEProxy();
    answer.proxy = *reinterpret_cast<const std::string*>(helper);
    auto member = &IEProxyHelper::GetDefaultIEProxy;
    std::memcpy(&answer.code, &member, sizeof(void*));
    return answer;
}

} // namespace proxy_sides
