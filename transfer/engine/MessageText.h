// The texts the control messages carry: a peer's JSON object, and the BSTR the host's callbacks take.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "oleauto.h"

namespace cargoline {

// The peer's flat JSON object, or a discarded value when the text is missing, empty or no object.
nlohmann::json ParseObject(const char* data, unsigned int len);

// A BSTR of the text, embedded zeros kept; the callee frees it.
BSTR MakeBstr(const std::wstring& text);

} // namespace cargoline
