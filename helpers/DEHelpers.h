// The DE helper unit: time values, printf-style formatting, number parsing with defaults, hex text,
// GUID text and random strings. Compiled into each library that carries it; nothing here is exported.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "windows.h"

namespace DE {

struct DateTime {
    int32_t second;
    int32_t minute;
    int32_t hour;
    int32_t day;   // 1 to 31
    int32_t month; // 1 to 12
    int32_t year;  // full year, e.g. 2024
};

// Time values count seconds since 1970-01-01 00:00 UTC.
std::string GetCurrentTimeWithMilliseconds();
std::string FormatTime(const char* format, int64_t time);
int64_t DateTimeToTimet(const DateTime& dateTime);
BOOL TimetToSystemTime(int32_t time, SYSTEMTIME* systemTime);
bool SystemTimeToTimet(const SYSTEMTIME* systemTime, int64_t* time);
int64_t FileTimeToTimet(const FILETIME* fileTime);
FILETIME TimetToFileTime(int32_t time);

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring FormatString(const wchar_t* format, ...);
std::string FormatStringV(const char* format, va_list args);
std::wstring FormatStringV(const wchar_t* format, va_list args);

bool StoiS(const std::string& text, int& value, int base = 10, size_t* index = nullptr);
bool StoiS(const std::wstring& text, int& value, int base = 10, size_t* index = nullptr);
bool StollS(const std::string& text, long long& value, int base = 10, size_t* index = nullptr);
bool StollS(const std::wstring& text, long long& value, int base = 10, size_t* index = nullptr);
bool StoullS(const std::string& text, unsigned long long& value, int base = 10, size_t* index = nullptr);
bool StoullS(const std::wstring& text, unsigned long long& value, int base = 10, size_t* index = nullptr);

namespace detail {
template <class T, class Text>
T StringToIntDef(const Text& text, const T& defaultValue, int base, size_t* index) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 8, "an integer type of at most 64 bits");
    if constexpr (sizeof(T) <= 2) {
        int value = 0;
        if (!StoiS(text, value, base, index) || value < std::numeric_limits<T>::min() ||
            value > std::numeric_limits<T>::max())
            return defaultValue;
        return static_cast<T>(value);
    } else if constexpr (sizeof(T) == 4) {
        // The unsigned form accepts only what also fits the signed one.
        long long value = 0;
        if (!StollS(text, value, base, index) ||
            value < static_cast<long long>(std::numeric_limits<T>::min()) ||
            value > std::numeric_limits<int32_t>::max())
            return defaultValue;
        return static_cast<T>(value);
    } else if constexpr (std::is_signed_v<T>) {
        long long value = 0;
        return StollS(text, value, base, index) ? static_cast<T>(value) : defaultValue;
    } else {
        unsigned long long value = 0;
        return StoullS(text, value, base, index) ? static_cast<T>(value) : defaultValue;
    }
}
} // namespace detail

template <class T>
T StringToIntDef(const std::string& text, const T& defaultValue, int base = 10, size_t* index = nullptr) {
    return detail::StringToIntDef<T>(text, defaultValue, base, index);
}
template <class T>
T StringToIntDef(const std::wstring& text, const T& defaultValue, int base = 10, size_t* index = nullptr) {
    return detail::StringToIntDef<T>(text, defaultValue, base, index);
}

float StringToFloatDef(const std::string& text, const float& defaultValue);
float StringToFloatDef(const std::wstring& text, const float& defaultValue);
double StringToDoubleDef(const std::string& text, const double& defaultValue);
double StringToDoubleDef(const std::wstring& text, const double& defaultValue);

// Upper-case hex of the value's bit pattern, left-padded with 0 to minWidth digits.
std::string IntToHex(int value, int minWidth);
std::string IntToHex(unsigned int value, int minWidth);
std::string IntToHex(long value, int minWidth);
std::string IntToHex(unsigned long value, int minWidth);
std::string IntToHex(long long value, int minWidth);
std::string IntToHex(unsigned long long value, int minWidth);

// Host order to network order and back.
uint64_t ByteSwap64(uint64_t value);
int64_t ByteSwap64(int64_t value);

// Hex text: two upper-case digits per byte, high nibble first; decoding takes either case.
std::string BytesToHexString(const unsigned char* data, size_t length);
std::string BufferToHex(const std::string& data);
std::string BufferToHex(const void* data, uint32_t length);
void BufferToHex(const std::string& data, std::string& hex);
void BufferToHex(const void* data, uint32_t length, std::string& hex);
int BytesToHexBuffer(const unsigned char* data, size_t length, char* buffer, size_t bufferSize);
char NibbleToHexChar(unsigned char value);
unsigned char HexCharToNibble(char c);
bool HexToBuffer(const std::string& hex, char* buffer, size_t count);
int HexStringToBytes(const std::string& hex, char* buffer, int bufferSize);
int HexStringToBytesString(const std::string& hex, std::string& bytes);

// 36 characters without braces; empty when no GUID could be made.
std::string GetGuidString();
// At most 28 hex digits taken from a new GUID.
std::string GetGuidRandomString(int length);
char* GetRandomString(char* buffer, int bufferSize, int length);
// Digits and ASCII letters from the system's cryptographic generator; empty on any failure.
std::wstring GetRandomWString(int length);

} // namespace DE
