// The two callers of the two IEProxyHelper classes, each a shared library of its own that links only
// its side's library, as Skyward (Netwell) and Cargoline (Quillet) do: each asks its own library and
// reports what it got and where the called code lives.
#pragma once

#include <cstring>
#include <string>

namespace proxy_sides {

struct SideAnswer {
    bool found = false;
    std::string proxy;    // read in place, at the start of the helper object
    void* code = nullptr; // the address GetDefaultIEProxy was bound to
};

__attribute__((visibility("default"))) SideAnswer AskQuillet();
__attribute__((visibility("default"))) SideAnswer AskNetwell(const std::string& host);

} // namespace proxy_sides
