// The base library's one-line failure report on the debugger output for the stream code:
// message, "(", qualified function name, ")" and a line feed.
#pragma once

#include <string>

#include "debugapi.h"

namespace DE::streamdetail {

inline void DebugLine(const wchar_t* message, const wchar_t* function) {
    std::wstring line(message);
    line += L"(";
    line += function;
    line += L")\n";
    OutputDebugStringW(line.c_str());
}

} // namespace DE::streamdetail
