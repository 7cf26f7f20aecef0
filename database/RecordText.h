// Texts of the record tables: bound and read as UTF-16 (one unit per wchar_t of a std::wstring), and
// copied into the host's fixed records cut to 511 units. A NULL column reads as an empty text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include <sqlite3.h>

#include "TransferRecords.h"
#include "platform/text.h"

namespace record_text {

inline bool Bind(sqlite3_stmt* stmt, int index, const std::wstring& text) {
    std::u16string units(text.size(), u'\0');
    std::transform(text.begin(), text.end(), units.begin(),
                   [](wchar_t c) { return static_cast<char16_t>(c); });
    return sqlite3_bind_text16(stmt, index, units.data(), static_cast<int>(units.size() * sizeof(char16_t)),
                               SQLITE_TRANSIENT) == SQLITE_OK;
}

inline std::wstring Column(sqlite3_stmt* stmt, int index) {
    auto* units = static_cast<const char16_t*>(sqlite3_column_text16(stmt, index));
    if (!units)
        return {};
    size_t length = static_cast<size_t>(sqlite3_column_bytes16(stmt, index)) / sizeof(char16_t);
    return std::wstring(units, units + length);
}

inline void Copy(sqlite3_stmt* stmt, int index, char16_t (&field)[kRecordTextSize]) {
    auto* units = static_cast<const char16_t*>(sqlite3_column_text16(stmt, index));
    size_t length = units ? static_cast<size_t>(sqlite3_column_bytes16(stmt, index)) / sizeof(char16_t) : 0;
    length = std::min(length, kRecordTextSize - 1);
    std::copy(units, units + length, field);
    field[length] = u'\0';
}

inline std::wstring Wide(const char* utf8) {
    return utf8 ? platform::Utf8ToWide(utf8) : std::wstring();
}

} // namespace record_text
