#include "MessageText.h"

namespace cargoline {

nlohmann::json ParseObject(const char* data, unsigned int len) {
    if (!data || len == 0)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    nlohmann::json root = nlohmann::json::parse(data, data + len, nullptr, false);
    if (!root.is_object())
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return root;
}

BSTR MakeBstr(const std::wstring& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

} // namespace cargoline
