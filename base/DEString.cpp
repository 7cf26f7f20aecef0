#include "DEString.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "QrLogger.h"
#include "combaseapi.h"
#include "platform/text.h"
#include "securec.h"
#include "stringapiset.h"

namespace DE {

namespace {

void LogFailure(const wchar_t* message, const wchar_t* function) {
    std::wstringstream line;
    line << message << L"(" << function << L")";
    QrLogger::GetInstance()->Log(LOG_LEVEL_ERROR, line);
}

} // namespace

std::wstring WStringToUpper(const std::wstring& text) {
    std::wstring out = text;
    // The C locale's toupper: only a to z change.
    for (auto& c : out)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return out;
}

void StringToHexString(const std::string& bytes, std::string& out) {
    static const char digits[] = "0123456789ABCDEF";
    out.resize(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0F];
    }
}

std::wstring TrimSpacesW(const std::wstring& text) {
    size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos)
        return std::wstring();
    size_t last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}

std::wstring StringAfterFirst(const std::wstring& text, const std::wstring& separator) {
    size_t pos = text.find(separator);
    if (pos == std::wstring::npos)
        return text;
    return text.substr(pos + separator.size());
}

std::wstring SplitFirstToken(std::wstring& text, const std::wstring& separator) {
    size_t pos = text.find(separator);
    if (pos == std::wstring::npos) {
        std::wstring all = text;
        text.clear();
        return all;
    }
    std::wstring first = text.substr(0, pos);
    text = text.substr(pos + separator.size());
    return first;
}

void SplitByChars(const std::string& text, const std::string& delimiters, std::vector<std::string>& out) {
    bool table[256] = {};
    for (char c : delimiters)
        table[static_cast<unsigned char>(c)] = true;
    size_t start = 0;
    while (true) {
        if (delimiters.empty() || start >= text.size()) {
            out.push_back(start < text.size() ? text.substr(start) : std::string());
            return;
        }
        size_t hit = start;
        while (hit < text.size() && !table[static_cast<unsigned char>(text[hit])])
            ++hit;
        if (hit == text.size()) {
            out.push_back(text.substr(start));
            return;
        }
        out.push_back(text.substr(start, hit - start));
        size_t next = hit + 1;
        while (next < text.size() && table[static_cast<unsigned char>(text[next])])
            ++next;
        if (next >= text.size())
            return;
        start = next;
    }
}

float StringToFloatDef(const std::string& text, const float& fallback) {
    errno = 0;
    char* end = nullptr;
    float value = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE) {
        LogFailure(L"The retVal is invalid.", L"DE::StringToFloatDef");
        return fallback;
    }
    return value;
}

std::string GetGuidString() {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid)))
        return std::string();
    char buffer[64] = {};
    int n = sprintf_s(buffer, sizeof(buffer), "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X",
                      static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                      static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                      guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    if (n <= 0) {
        LogFailure(L"sprintf_s buffer fail", L"DE::GetGuidString");
        buffer[0] = '\0';
    }
    return std::string(buffer);
}

namespace {
// Called through a volatile pointer so that the optimiser cannot drop a fill of memory that is
// about to be freed.
void* (*volatile g_fill)(void*, int, size_t) = std::memset;
} // namespace

int memset_s(void* dest, size_t destMax, int /*fill*/, size_t count) {
    constexpr size_t kMax = 0x7FFFFFFFUL;
    if (destMax <= kMax && dest && count <= destMax) {
        g_fill(dest, 0, count);
        return 0;
    }
    if (destMax == 0 || destMax > kMax)
        return 34;
    if (!dest)
        return 22;
    g_fill(dest, 0, destMax);
    return 162;
}

} // namespace DE
