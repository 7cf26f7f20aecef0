// Version resources (GetFileVersionInfoW, VerQueryValueW): from the machine facts "versionResources"; no
// state.
#include <cstring>
#include <map>

#include "errhandlingapi.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winerror.h"
#include "winver.h"

namespace {

// The version block: a magic word, the fixed information, then "name=value" strings, each
// NUL-terminated, ended by an empty one.
constexpr DWORD kMagic = 0x52564552; // "REVR"
constexpr WORD kLanguage = 0x0409;
constexpr WORD kCodePage = 0x04B0;

struct BlockHead {
    DWORD magic;
    DWORD size;
    VS_FIXEDFILEINFO fixed;
    WORD translation[2];
};

bool ParseVersion(const std::string& text, DWORD& ms, DWORD& ls) {
    unsigned parts[4] = {0, 0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 4 && start <= text.size(); ++i) {
        size_t dot = text.find('.', start);
        std::string field = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        parts[i] = static_cast<unsigned>(std::strtoul(field.c_str(), nullptr, 10)) & 0xFFFF;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    ms = (parts[0] << 16) | parts[1];
    ls = (parts[2] << 16) | parts[3];
    return true;
}

struct VersionFacts {
    std::string fileVersion;
    std::string productVersion;
    std::map<std::wstring, std::wstring> strings;
};

// The facts of a file's version resource, or nullopt with the last error set.
std::optional<VersionFacts> FactsOf(LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    std::wstring given = name;
    // A bare module name is looked up in the system folder, as the loader would find it.
    if (given.find_first_of(L"\\/:") == std::wstring::npos)
        given = L"C:\\Windows\\System32\\" + given;
    auto full = platform::FullWindowsPath(given);
    if (!full) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    auto& machine = platform::Machine::Current();
    nlohmann::json facts = machine.Facts();
    nlohmann::json all = facts.contains("versionResources") && facts["versionResources"].is_object()
                             ? facts["versionResources"]
                             : nlohmann::json::object();
    for (auto& [key, value] : all.items()) {
        auto keyFull = platform::FullWindowsPath(platform::Utf8ToWide(key));
        if (!keyFull ||
            !platform::EqualsNoCase(platform::WithoutLongPathPrefix(*keyFull),
                                    platform::WithoutLongPathPrefix(*full)) ||
            !value.is_object())
            continue;
        VersionFacts f;
        // Named apart from the binding: clang before 16 cannot capture a structured binding in a lambda.
        const nlohmann::json& entry = value;
        auto text = [&](const char* name, const std::string& fallback) {
            auto it = entry.find(name);
            return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
        };
        f.fileVersion = text("fileVersion", "");
        f.productVersion = text("productVersion", f.fileVersion);
        if (value.contains("strings") && value["strings"].is_object())
            for (auto& [k, v] : value["strings"].items())
                if (v.is_string())
                    f.strings[platform::Utf8ToWide(k)] = platform::Utf8ToWide(v.get<std::string>());
        return f;
    }
    // The system's own libraries carry the OS version.
    std::wstring_view plain = platform::WithoutLongPathPrefix(*full);
    if (platform::EqualsNoCase(plain, L"C:\\Windows\\System32\\kernel32.dll") ||
        platform::EqualsNoCase(plain, L"C:\\Windows\\System32\\ntdll.dll") ||
        platform::EqualsNoCase(plain, L"C:\\Windows\\System32\\kernelbase.dll")) {
        std::string v = std::to_string(machine.Fact<int>("/os/major", 10)) + "." +
                        std::to_string(machine.Fact<int>("/os/minor", 0)) + "." +
                        std::to_string(machine.Fact<int>("/os/build", 19045)) + "." +
                        std::to_string(machine.Fact<int>("/os/ubr", 0));
        VersionFacts f{v, v, {}};
        f.strings[L"FileDescription"] = L"Windows NT BASE API Client DLL";
        f.strings[L"CompanyName"] = L"Microsoft Corporation";
        return f;
    }
    DWORD error = ERROR_SUCCESS;
    auto mapped = platform::files::Map(full->c_str(), error);
    if (!mapped) {
        SetLastError(error);
        return std::nullopt;
    }
    auto info = platform::files::Query(*mapped, true);
    if (!info) {
        SetLastError(platform::files::MissingError(*mapped));
        return std::nullopt;
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return std::nullopt;
}

std::wstring StringsOf(const VersionFacts& f) {
    std::wstring out;
    auto strings = f.strings;
    if (!strings.count(L"FileVersion"))
        strings[L"FileVersion"] = platform::Utf8ToWide(f.fileVersion);
    if (!strings.count(L"ProductVersion"))
        strings[L"ProductVersion"] = platform::Utf8ToWide(f.productVersion);
    for (auto& [k, v] : strings) {
        out += k + L"=" + v;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

DWORD BlockSize(const VersionFacts& f) {
    return static_cast<DWORD>(sizeof(BlockHead) + StringsOf(f).size() * sizeof(WCHAR));
}

} // namespace

extern "C" DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    PLATFORM_FAIL_POINT("GetFileVersionInfoSizeW", 0);
    if (lpdwHandle)
        *lpdwHandle = 0;
    auto f = FactsOf(lptstrFilename);
    return f ? BlockSize(*f) : 0;
}

extern "C" DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (!lptstrFilename) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return GetFileVersionInfoSizeW(platform::AnsiToWide(lptstrFilename).c_str(), lpdwHandle);
}

extern "C" BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    PLATFORM_FAIL_POINT("GetFileVersionInfoW", FALSE);
    auto f = FactsOf(lptstrFilename);
    if (!f)
        return FALSE;
    if (!lpData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = BlockSize(*f);
    if (dwLen < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    BlockHead head{};
    head.magic = kMagic;
    head.size = size;
    head.fixed.dwSignature = VS_FFI_SIGNATURE;
    head.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    ParseVersion(f->fileVersion, head.fixed.dwFileVersionMS, head.fixed.dwFileVersionLS);
    ParseVersion(f->productVersion, head.fixed.dwProductVersionMS, head.fixed.dwProductVersionLS);
    head.fixed.dwFileFlagsMask = 0x3F;
    head.fixed.dwFileOS = VOS_NT_WINDOWS32;
    head.fixed.dwFileType = VFT_DLL;
    head.translation[0] = kLanguage;
    head.translation[1] = kCodePage;
    std::memcpy(lpData, &head, sizeof(head));
    std::wstring strings = StringsOf(*f);
    std::memcpy(static_cast<char*>(lpData) + sizeof(head), strings.data(), strings.size() * sizeof(WCHAR));
    return TRUE;
}

extern "C" BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
    if (!lptstrFilename) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return GetFileVersionInfoW(platform::AnsiToWide(lptstrFilename).c_str(), dwHandle, dwLen, lpData);
}

extern "C" BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* head = static_cast<const BlockHead*>(pBlock);
    if (head->magic != kMagic) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    std::wstring sub = lpSubBlock;
    if (sub.empty() || sub == L"\\") {
        *lplpBuffer = const_cast<VS_FIXEDFILEINFO*>(&head->fixed);
        if (puLen)
            *puLen = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    if (platform::EqualsNoCase(sub, L"\\VarFileInfo\\Translation")) {
        *lplpBuffer = const_cast<WORD*>(head->translation);
        if (puLen)
            *puLen = sizeof(head->translation);
        return TRUE;
    }
    const std::wstring prefix = L"\\StringFileInfo\\";
    if (sub.size() > prefix.size() && platform::EqualsNoCase(sub.substr(0, prefix.size()), prefix)) {
        std::wstring rest = sub.substr(prefix.size());
        auto slash = rest.find(L'\\');
        if (slash != std::wstring::npos && platform::EqualsNoCase(rest.substr(0, slash), L"040904b0")) {
            std::wstring name = rest.substr(slash + 1);
            auto* p = reinterpret_cast<const WCHAR*>(static_cast<const char*>(pBlock) + sizeof(BlockHead));
            while (*p) {
                std::wstring entry = p;
                auto eq = entry.find(L'=');
                if (eq != std::wstring::npos && platform::EqualsNoCase(entry.substr(0, eq), name)) {
                    *lplpBuffer = const_cast<WCHAR*>(p + eq + 1);
                    if (puLen)
                        *puLen = static_cast<UINT>(entry.size() - eq); // characters with the terminator
                    return TRUE;
                }
                p += entry.size() + 1;
            }
        }
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    *lplpBuffer = nullptr;
    if (puLen)
        *puLen = 0;
    return FALSE;
}
