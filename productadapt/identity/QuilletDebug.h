// Quillet's one-line diagnostics on the debugger output: the message, "(", the qualified name of the
// reporting function, ")" and a line feed.
#pragma once

#include <string>

namespace ProductAdapt::detail {

void DebugLine(const std::wstring& message, const wchar_t* function);
// The message is ANSI text.
void DebugLineA(const std::string& message, const wchar_t* function);

} // namespace ProductAdapt::detail
