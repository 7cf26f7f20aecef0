#include "DEHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <sstream>

#include "QrLogger.h"
#include "bcrypt.h"
#include "combaseapi.h"
#include "crt_time.h"
#include "platform/text.h"
#include "securec.h"

namespace DE {
namespace {

constexpr int64_t kEpochDeltaSeconds = 11644473600LL;
constexpr int64_t kUnitsPerSecond = 10000000LL;
constexpr int64_t kEpochDeltaUnits = kEpochDeltaSeconds * kUnitsPerSecond;
constexpr size_t kFormatBufferChars = 4096;
constexpr int kFormatMaxChars = 4093;

// The unit's helpers log without the library's tag: the message, then the helper's name in
// parentheses, with nothing between them, as Bedrock's own helpers write their lines.
void LogFailure(const std::wstring& message, const wchar_t* function) {
    std::wstringstream line;
    line << message << L"(" << function << L")";
    QrLogger::GetInstance()->Log(LOG_LEVEL_ERROR, line);
}

// The runtime's conversions, with the failure texts the C++ library's sto* functions raise.
long C_strtol(const char* s, char** end, int base) {
    return std::strtol(s, end, base);
}
long C_strtol(const wchar_t* s, wchar_t** end, int base) {
    return std::wcstol(s, end, base);
}
long long C_strtoll(const char* s, char** end, int base) {
    return std::strtoll(s, end, base);
}
long long C_strtoll(const wchar_t* s, wchar_t** end, int base) {
    return std::wcstoll(s, end, base);
}
unsigned long long C_strtoull(const char* s, char** end, int base) {
    return std::strtoull(s, end, base);
}
unsigned long long C_strtoull(const wchar_t* s, wchar_t** end, int base) {
    return std::wcstoull(s, end, base);
}
float C_strtof(const char* s, char** end, int) {
    return std::strtof(s, end);
}
float C_strtof(const wchar_t* s, wchar_t** end, int) {
    return std::wcstof(s, end);
}
double C_strtod(const char* s, char** end, int) {
    return std::strtod(s, end);
}
double C_strtod(const wchar_t* s, wchar_t** end, int) {
    return std::wcstod(s, end);
}

// Runs conv as std::stoX would. Returns the failure text ("invalid stoi argument", ...) or empty.
template <class R, class Ch, class Conv, class Narrow>
std::string Parse(const std::basic_string<Ch>& text, int base, const char* name, Conv conv, Narrow fits,
                  R& out, size_t& consumed) {
    const Ch* start = text.c_str();
    Ch* end = nullptr;
    int savedErrno = errno;
    errno = 0;
    auto value = conv(start, &end, base);
    bool range = errno == ERANGE;
    errno = savedErrno;
    if (end == start)
        return std::string("invalid ") + name + " argument";
    if (range || !fits(value))
        return std::string(name) + " argument out of range";
    out = static_cast<R>(value);
    consumed = static_cast<size_t>(end - start);
    return {};
}

template <class R, class Ch, class Conv, class Fits>
bool ParseLogged(const std::basic_string<Ch>& text, R& value, int base, size_t* index, const char* name,
                 const wchar_t* logPrefix, const wchar_t* function, Conv conv, Fits fits) {
    R parsed{};
    size_t consumed = 0;
    std::string failure = Parse(text, base, name, conv, fits, parsed, consumed);
    if (!failure.empty()) {
        LogFailure(logPrefix + platform::Utf8ToWide(failure), function);
        return false;
    }
    value = parsed;
    if (index)
        *index = consumed;
    return true;
}

auto AnyValue = [](auto) { return true; };
auto FitsInt = [](long v) {
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
};

template <class Ch> bool StoiImpl(const std::basic_string<Ch>& text, int& value, int base, size_t* index) {
    return ParseLogged(
        text, value, base, index, "stoi", L"stoi exception: ", L"DE::StoiS",
        [](const Ch* s, Ch** e, int b) { return C_strtol(s, e, b); }, FitsInt);
}

template <class Ch>
bool StollImpl(const std::basic_string<Ch>& text, long long& value, int base, size_t* index) {
    return ParseLogged(
        text, value, base, index, "stoll", L"stoll exception: ", L"DE::StollS",
        [](const Ch* s, Ch** e, int b) { return C_strtoll(s, e, b); }, AnyValue);
}

template <class Ch>
bool StoullImpl(const std::basic_string<Ch>& text, unsigned long long& value, int base, size_t* index) {
    return ParseLogged(
        text, value, base, index, "stoull", L"stoi exception: ", L"DE::StoullS",
        [](const Ch* s, Ch** e, int b) { return C_strtoull(s, e, b); }, AnyValue);
}

template <class R, class Ch, class Conv>
R FloatDef(const std::basic_string<Ch>& text, const R& defaultValue, const char* name, const wchar_t* message,
           const wchar_t* function, Conv conv) {
    R parsed{};
    size_t consumed = 0;
    if (!Parse(text, 0, name, conv, AnyValue, parsed, consumed).empty()) {
        LogFailure(message, function);
        return defaultValue;
    }
    return parsed;
}

template <class Ch, class Print>
std::basic_string<Ch> FormatInto(const Ch* format, va_list args, Print print) {
    if (!format)
        return {};
    Ch buffer[kFormatBufferChars] = {};
    int n = print(buffer, kFormatBufferChars, format, args);
    if (n < 1 || n > kFormatMaxChars)
        return {};
    return std::basic_string<Ch>(buffer, static_cast<size_t>(n));
}

template <class U> std::string UnsignedToHex(U value, int minWidth) {
    std::string digits;
    do {
        digits.insert(digits.begin(), NibbleToHexChar(static_cast<unsigned char>(value & 0x0F)));
        value >>= 4;
    } while (value != 0);
    if (minWidth > 0 && digits.size() < static_cast<size_t>(minWidth))
        digits.insert(0, static_cast<size_t>(minWidth) - digits.size(), '0');
    return digits;
}

} // namespace

std::string GetCurrentTimeWithMilliseconds() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char buffer[32] = {};
    if (sprintf_s(buffer, sizeof(buffer), "%4d%02d%02d%02d%02d%02d%03d", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds) < 0)
        LogFailure(L"sprintf_s GetCurrentTimeWithMilliseconds fail", L"DE::GetCurrentTimeWithMilliseconds");
    return buffer;
}

std::string FormatTime(const char* format, int64_t time) {
    if (time == -1 || !format)
        return {};
    __time64_t t = time;
    tm local{};
    if (_localtime64_s(&local, &t) != 0)
        return {};
    char buffer[100] = {};
    if (std::strftime(buffer, sizeof(buffer), format, &local) == 0)
        return {};
    return buffer;
}

int64_t DateTimeToTimet(const DateTime& dateTime) {
    tm parts{};
    parts.tm_sec = dateTime.second;
    parts.tm_min = dateTime.minute;
    parts.tm_hour = dateTime.hour;
    parts.tm_mday = dateTime.day;
    parts.tm_mon = dateTime.month - 1;
    parts.tm_year = dateTime.year - 1900;
    parts.tm_isdst = 0;
    return _mktime64(&parts);
}

FILETIME TimetToFileTime(int32_t time) {
    uint64_t units =
        static_cast<uint64_t>((static_cast<int64_t>(time) + kEpochDeltaSeconds) * kUnitsPerSecond);
    FILETIME ft{};
    ft.dwLowDateTime = static_cast<DWORD>(units & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(units >> 32);
    return ft;
}

BOOL TimetToSystemTime(int32_t time, SYSTEMTIME* systemTime) {
    FILETIME ft = TimetToFileTime(time);
    return FileTimeToSystemTime(&ft, systemTime);
}

int64_t FileTimeToTimet(const FILETIME* fileTime) {
    if (!fileTime)
        return 0;
    auto units = static_cast<int64_t>((static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) |
                                      fileTime->dwLowDateTime);
    // Wide arithmetic: a FILETIME near the bottom of the signed range would overflow the subtraction.
    return static_cast<int64_t>((static_cast<__int128>(units) - kEpochDeltaUnits) / kUnitsPerSecond);
}

bool SystemTimeToTimet(const SYSTEMTIME* systemTime, int64_t* time) {
    FILETIME ft{};
    if (!time || !SystemTimeToFileTime(systemTime, &ft))
        return false;
    *time = FileTimeToTimet(&ft);
    return true;
}

std::string FormatStringV(const char* format, va_list args) {
    return FormatInto(format, args,
                      [](char* b, size_t n, const char* f, va_list a) { return std::vsnprintf(b, n, f, a); });
}

std::wstring FormatStringV(const wchar_t* format, va_list args) {
    return FormatInto(format, args, [](wchar_t* b, size_t n, const wchar_t* f, va_list a) {
        return std::vswprintf(b, n, f, a);
    });
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatStringV(format, args);
    va_end(args);
    return out;
}

std::wstring FormatString(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = FormatStringV(format, args);
    va_end(args);
    return out;
}

bool StoiS(const std::string& text, int& value, int base, size_t* index) {
    return StoiImpl(text, value, base, index);
}
bool StoiS(const std::wstring& text, int& value, int base, size_t* index) {
    return StoiImpl(text, value, base, index);
}
bool StollS(const std::string& text, long long& value, int base, size_t* index) {
    return StollImpl(text, value, base, index);
}
bool StollS(const std::wstring& text, long long& value, int base, size_t* index) {
    return StollImpl(text, value, base, index);
}
bool StoullS(const std::string& text, unsigned long long& value, int base, size_t* index) {
    return StoullImpl(text, value, base, index);
}
bool StoullS(const std::wstring& text, unsigned long long& value, int base, size_t* index) {
    return StoullImpl(text, value, base, index);
}

float StringToFloatDef(const std::string& text, const float& defaultValue) {
    return FloatDef(text, defaultValue, "stof", L"The retVal is invalid.", L"DE::StringToFloatDef",
                    [](const char* s, char** e, int b) { return C_strtof(s, e, b); });
}
float StringToFloatDef(const std::wstring& text, const float& defaultValue) {
    return FloatDef(text, defaultValue, "stof", L"The retVal is invalid.", L"DE::StringToFloatDef",
                    [](const wchar_t* s, wchar_t** e, int b) { return C_strtof(s, e, b); });
}
double StringToDoubleDef(const std::string& text, const double& defaultValue) {
    return FloatDef(text, defaultValue, "stod", L"stod error", L"DE::StringToDoubleDef",
                    [](const char* s, char** e, int b) { return C_strtod(s, e, b); });
}
double StringToDoubleDef(const std::wstring& text, const double& defaultValue) {
    return FloatDef(text, defaultValue, "stod", L"stod error", L"DE::StringToDoubleDef",
                    [](const wchar_t* s, wchar_t** e, int b) { return C_strtod(s, e, b); });
}

std::string IntToHex(int value, int minWidth) {
    return UnsignedToHex(static_cast<uint32_t>(value), minWidth);
}
std::string IntToHex(unsigned int value, int minWidth) {
    return UnsignedToHex(static_cast<uint32_t>(value), minWidth);
}
std::string IntToHex(long value, int minWidth) {
    return UnsignedToHex(static_cast<uint64_t>(value), minWidth);
}
std::string IntToHex(unsigned long value, int minWidth) {
    return UnsignedToHex(static_cast<uint64_t>(value), minWidth);
}
std::string IntToHex(long long value, int minWidth) {
    return UnsignedToHex(static_cast<uint64_t>(value), minWidth);
}
std::string IntToHex(unsigned long long value, int minWidth) {
    return UnsignedToHex(static_cast<uint64_t>(value), minWidth);
}

uint64_t ByteSwap64(uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    uint64_t out = 0;
    std::memcpy(&out, bytes, sizeof(out));
    return out;
}

int64_t ByteSwap64(int64_t value) {
    return static_cast<int64_t>(ByteSwap64(static_cast<uint64_t>(value)));
}

char NibbleToHexChar(unsigned char value) {
    static const char digits[] = "0123456789ABCDEF";
    return digits[value & 0x0F];
}

unsigned char HexCharToNibble(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    return 0xFF;
}

void BufferToHex(const std::string& data, std::string& hex) {
    hex.resize(data.size() * 2);
    for (size_t i = 0; i < data.size(); ++i) {
        auto byte = static_cast<unsigned char>(data[i]);
        hex[2 * i] = NibbleToHexChar(byte >> 4);
        hex[2 * i + 1] = NibbleToHexChar(byte & 0x0F);
    }
}

void BufferToHex(const void* data, uint32_t length, std::string& hex) {
    BufferToHex(std::string(static_cast<const char*>(data), length), hex);
}

std::string BufferToHex(const std::string& data) {
    std::string hex;
    BufferToHex(data, hex);
    return hex;
}

std::string BufferToHex(const void* data, uint32_t length) {
    std::string hex;
    BufferToHex(data, length, hex);
    return hex;
}

std::string BytesToHexString(const unsigned char* data, size_t length) {
    if (!data || length == 0)
        return {};
    if (length > static_cast<size_t>(std::numeric_limits<int64_t>::max())) {
        LogFailure(L"size * 2 is too big", L"DE::BytesToHexString");
        return {};
    }
    std::string hex;
    hex.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        hex.push_back(NibbleToHexChar(data[i] >> 4));
        hex.push_back(NibbleToHexChar(data[i] & 0x0F));
    }
    return hex;
}

int BytesToHexBuffer(const unsigned char* data, size_t length, char* buffer, size_t bufferSize) {
    if (!buffer)
        return 0;
    std::memset(buffer, 0, bufferSize);
    if (!data || length > bufferSize / 2 || length > static_cast<size_t>(std::numeric_limits<int>::max() / 2))
        return 0;
    for (size_t i = 0; i < length; ++i) {
        buffer[2 * i] = NibbleToHexChar(data[i] >> 4);
        buffer[2 * i + 1] = NibbleToHexChar(data[i] & 0x0F);
    }
    return static_cast<int>(length * 2);
}

bool HexToBuffer(const std::string& hex, char* buffer, size_t count) {
    // Reading past the text would decode whatever lies behind it.
    if (count % 2 != 0 || count > hex.size())
        return false;
    for (size_t i = 0; i < count; i += 2) {
        unsigned char high = HexCharToNibble(hex[i]);
        unsigned char low = HexCharToNibble(hex[i + 1]);
        if (high == 0xFF || low == 0xFF)
            return false;
        if (buffer)
            buffer[i / 2] = static_cast<char>((high << 4) | low);
    }
    return true;
}

int HexStringToBytes(const std::string& hex, char* buffer, int bufferSize) {
    if (!buffer) {
        LogFailure(L"outBuffer is nullptr", L"DE::HexStringToBytes");
        return 0;
    }
    if (hex.size() % 2 != 0 || bufferSize < 0 || static_cast<size_t>(bufferSize) < hex.size() / 2 ||
        hex.size() / 2 > static_cast<size_t>(std::numeric_limits<int>::max()))
        return 0;
    if (!HexToBuffer(hex, buffer, hex.size()))
        return 0;
    return static_cast<int>(hex.size() / 2);
}

int HexStringToBytesString(const std::string& hex, std::string& bytes) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[hex.size() / 2 + 1]);
    if (!block) {
        LogFailure(L"new bytesData fail", L"DE::HexStringToBytesString");
        return 0;
    }
    int size = static_cast<int>(std::min<size_t>(hex.size() / 2 + 1, std::numeric_limits<int>::max()));
    int count = HexStringToBytes(hex, block.get(), size);
    if (count == 0) {
        LogFailure(L"HexStringToBytes deleteMacKeyHex fail", L"DE::HexStringToBytesString");
        return 0;
    }
    bytes.assign(block.get(), static_cast<size_t>(count));
    return count;
}

std::string GetGuidString() {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid)))
        return {};
    char buffer[64] = {};
    if (sprintf_s(buffer, sizeof(buffer), "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]) < 0)
        LogFailure(L"sprintf_s buffer fail", L"DE::GetGuidString");
    return buffer;
}

std::string GetGuidRandomString(int length) {
    if (length < 1)
        return {};
    std::string guid = GetGuidString();
    if (guid.empty())
        return {};
    std::string out;
    for (size_t i = 0; i < 32 && i < guid.size() && out.size() < static_cast<size_t>(length); ++i) {
        if (guid[i] != '-')
            out.push_back(guid[i]);
    }
    return out;
}

char* GetRandomString(char* buffer, int bufferSize, int length) {
    if (!buffer)
        return nullptr;
    std::string text = GetGuidRandomString(length);
    // A size of 0 or below leaves no room even for the terminator: nothing is written.
    if (bufferSize <= 0 || strcpy_s(buffer, static_cast<size_t>(bufferSize), text.c_str()) != EOK)
        LogFailure(L"strcpy_s fail", L"DE::GetRandomString");
    return buffer;
}

std::wstring GetRandomWString(int length) {
    static const wchar_t alphabet[] = L"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr unsigned kAlphabet = 62;
    // Bytes at or above the largest multiple of 62 are drawn again, so every character is equally likely.
    constexpr unsigned kLimit = 256 - 256 % kAlphabet;
    if (length <= 0)
        return {};
    std::wstring out;
    out.reserve(static_cast<size_t>(length));
    unsigned char pool[64];
    while (out.size() < static_cast<size_t>(length)) {
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, pool, sizeof(pool), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return {};
        for (unsigned char byte : pool) {
            if (byte < kLimit && out.size() < static_cast<size_t>(length))
                out.push_back(alphabet[byte % kAlphabet]);
        }
    }
    return out;
}

} // namespace DE
