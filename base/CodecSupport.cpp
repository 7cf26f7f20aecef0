#include "CodecSupport.h"

#include <cerrno>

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

std::string UpperHex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    return out;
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

namespace {
FILE* Open(const std::optional<std::filesystem::path>& path, const char* mode) {
    if (!path) {
        errno = ENOENT;
        return nullptr;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(*path, ec)) { // fopen would open a folder for reading here
        SetLastError(ERROR_ACCESS_DENIED);
        errno = EACCES;
        return nullptr;
    }
    FILE* f = std::fopen(path->c_str(), mode);
    if (f == nullptr)
        SetLastError(platform::Win32ErrorFromErrno(errno));
    return f;
}
} // namespace

FILE* OpenA(std::string_view ansiPath, const char* mode) {
    return Open(MappedA(ansiPath), mode);
}
FILE* OpenW(std::wstring_view widePath, const char* mode) {
    return Open(Mapped(widePath), mode);
}

bool IsFileA(std::string_view ansiPath) {
    auto path = MappedA(ansiPath);
    std::error_code ec;
    return path && std::filesystem::is_regular_file(*path, ec);
}

bool IsDirectoryA(std::string_view ansiPath) {
    auto path = MappedA(ansiPath);
    std::error_code ec;
    return path && std::filesystem::is_directory(*path, ec);
}

std::vector<std::string> Split(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> out;
    size_t start = 0;
    if (text.empty())
        return {std::string()};
    if (delimiters.find(text[0]) != std::string::npos) {
        out.emplace_back();
        start = text.find_first_not_of(delimiters);
    }
    while (start != std::string::npos && start < text.size()) {
        size_t end = text.find_first_of(delimiters, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return out;
}

} // namespace codec_support
