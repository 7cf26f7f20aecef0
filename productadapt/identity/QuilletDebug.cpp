#include "QuilletDebug.h"

#include "DEStringHelpers.h"
#include "debugapi.h"

namespace ProductAdapt::detail {

void DebugLine(const std::wstring& message, const wchar_t* function) {
    std::wstring line = message;
    line += L"(";
    line += function;
    line += L")\n";
    OutputDebugStringW(line.c_str());
}

void DebugLineA(const std::string& message, const wchar_t* function) {
    DebugLine(DE::AnsiToWide(message), function);
}

} // namespace ProductAdapt::detail
