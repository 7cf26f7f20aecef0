#include "CodecSupport.h"

#include "debugapi.h"
#include "errhandlingapi.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winerror.h"

namespace codec_support {

void DebugLine(const std::wstring& message, const wchar_t* function) {
    std::wstring line = message + L"(" + function + L")\n";
    OutputDebugStringW(line.c_str());
}

void DebugLineA(std::string_view message, const wchar_t* function) {
    // Narrow text goes into the wide line byte by byte.
    std::wstring wide;
    for (char c : message)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    DebugLine(wide, function);
}

std::optional<std::filesystem::path> Mapped(std::wstring_view windowsPath) {
    DWORD error = 0;
    auto path = platform::MapPath(windowsPath, &error);
    if (!path)
        SetLastError(error);
    return path;
}

std::optional<std::filesystem::path> MappedA(std::string_view ansiPath) {
    return Mapped(platform::AnsiToWide(ansiPath));
}

} // namespace codec_support
