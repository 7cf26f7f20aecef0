// Quillet's IEProxyHelper as its own callers reach it: this file sees only Quillet's class.
#include "IEProxyHelper.h"

#include "ProxySides.h"

namespace proxy_sides {

SideAnswer AskQuillet() {
    IEProxyHelper* helper = IEProxyHelper::GetInstance();
    SideAnswer answer;
    answer.found = helper->GetDefaultIEProxy();
    answer.proxy = helper->ProxyText();
    auto member = &IEProxyHelper::GetDefaultIEProxy;
    static_assert(sizeof(member) >= sizeof(void*));
    std::memcpy(&answer.code, &member, sizeof(void*));
    return answer;
}

} // namespace proxy_sides
