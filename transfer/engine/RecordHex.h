// The text fields of the new PC's record files (ReceivedItems.txt, PlacedFiles.txt), written as
// lower-case hex of their bytes: a source path comes from the peer and may hold any character, a line
// break included, and a line of hex fields is split at its spaces without escapes.
#pragma once

#include <algorithm>
#include <string>

namespace cargoline::record_hex {

inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Whether a field is lower-case hex of whole bytes, as the lines are written.
inline bool IsHex(const std::string& hex) {
    return !hex.empty() && hex.size() % 2 == 0 && std::all_of(hex.begin(), hex.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// The bytes of a field as written; a field that is not hex gives what its pairs of digits read as.
inline std::string FromHex(const std::string& hex) {
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(value(hex[i]) << 4 | value(hex[i + 1]));
    return bytes;
}

} // namespace cargoline::record_hex
