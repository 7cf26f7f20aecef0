// Code pages (MultiByteToWideChar, WideCharToMultiByte): UTF-8 and UTF-16 by hand, the machine's ANSI
// page through iconv. No state.
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iconv.h>
#include <locale.h>
#include <optional>
#include <vector>
#include <wctype.h>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "stringapiset.h"
#include "winerror.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

void PushUtf16(std::wstring& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(cp));
    }
}

void PushUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes UTF-8; each invalid or truncated sequence counts as one bad unit. Returns false when any
// was bad.
bool DecodeUtf8(std::string_view in, std::wstring& out) {
    bool clean = true;
    // Each byte gives at most one unit; most text is ASCII, whose bytes are the units.
    out.reserve(out.size() + in.size());
    size_t i = 0;
    while (i < in.size()) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        char32_t min;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, cp = b & 0x07, min = 0x10000;
        } else {
            out.push_back(static_cast<wchar_t>(kReplacement));
            clean = false;
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < in.size() && (static_cast<unsigned char>(in[j]) & 0xC0) == 0x80) {
            cp = (cp << 6) | (static_cast<unsigned char>(in[j]) & 0x3F);
            ++j, ++got;
        }
        if (got < need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            clean = false;
            i = (got < need) ? std::max(j, i + 1) : j;
            continue;
        }
        PushUtf16(out, cp);
        i = j;
    }
    return clean;
}

// The leading units of in that are ASCII, each the byte it encodes to.
size_t AsciiPrefix(std::wstring_view in) {
    size_t n = 0;
    while (n < in.size() && static_cast<char32_t>(in[n]) < 0x80)
        ++n;
    return n;
}

// Converts ASCII text unit by unit into room units at out, without a copy of it in between, as a
// conversion call does: its length, or 0 with ERROR_INSUFFICIENT_BUFFER after what fits; room 0 asks
// for the length alone.
template <class Text, class Unit> int AsciiInto(const Text& in, Unit* out, int room) {
    if (room > 0) {
        const size_t fits = std::min(in.size(), static_cast<size_t>(room));
        std::transform(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(fits), out,
                       [](auto c) { return static_cast<Unit>(c); });
        if (fits < in.size()) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
    }
    return static_cast<int>(in.size());
}

bool EncodeUtf8(std::wstring_view in, std::string& out) {
    bool clean = true;
    // Most text is ASCII: its part is copied in one go, and the rest takes at most three bytes a unit.
    const size_t ascii = AsciiPrefix(in);
    const size_t at = out.size();
    out.reserve(at + ascii + (in.size() - ascii) * 3);
    out.resize(at + ascii);
    std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(ascii),
              out.begin() + static_cast<std::ptrdiff_t>(at));
    for (size_t i = ascii; i < in.size(); ++i) {
        char32_t u = static_cast<char32_t>(in[i]);
        if (u > 0xFFFF) {
            // A whole code point, as a Linux wide literal holds it.
            PushUtf8(out, u <= 0x10FFFF ? u : kReplacement);
            clean = clean && u <= 0x10FFFF;
            continue;
        }
        if (IsHigh(u) && i + 1 < in.size() && IsLow(static_cast<char32_t>(in[i + 1]) & 0xFFFF)) {
            char32_t low = static_cast<char32_t>(in[i + 1]) & 0xFFFF;
            PushUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (IsHigh(u) || IsLow(u)) {
            PushUtf8(out, kReplacement);
            clean = false;
        } else {
            PushUtf8(out, u);
        }
    }
    return clean;
}

std::optional<std::string> IconvName(UINT codePage) {
    switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
    case CP_OEMCP:
        return IconvName(Machine::Current().AnsiCodePage());
    case CP_UTF8:
    case CP_UTF7:
    case CP_MACCP:
        return std::nullopt;
    default:
        return "CP" + std::to_string(codePage);
    }
}

UINT ResolveCodePage(UINT codePage) {
    if (codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == CP_OEMCP)
        return Machine::Current().AnsiCodePage();
    return codePage;
}

// Windows gives the five bytes that code page 1252 leaves undefined the code points of the same
// value, in both directions.
bool Is1252Hole(unsigned v) {
    return v == 0x81 || v == 0x8D || v == 0x8F || v == 0x90 || v == 0x9D;
}

class Iconv {
  public:
    Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// ANSI bytes to UTF-16. Returns false on a bad sequence when strict; otherwise a bad byte becomes '?'.
std::optional<std::wstring> DecodeAnsi(UINT codePage, std::string_view in, bool strict, DWORD& error) {
    auto name = IconvName(codePage);
    Iconv cv("UTF-16LE", name.value_or(""));
    if (!name || !cv.ok()) {
        error = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    UINT cp = ResolveCodePage(codePage);
    std::wstring out;
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (true) {
        char* dst = buf.data();
        size_t room = buf.size();
        size_t rc = iconv(cv.get(), left ? &src : nullptr, &left, &dst, &room);
        out += FromUtf16LE(std::string_view(buf.data(), dst - buf.data()));
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ or a truncated multi-byte sequence at the end.
        unsigned char bad = static_cast<unsigned char>(*src);
        if (cp == 1252 && Is1252Hole(bad)) {
            out.push_back(static_cast<wchar_t>(bad));
        } else if (strict) {
            error = ERROR_NO_UNICODE_TRANSLATION;
            return std::nullopt;
        } else {
            out.push_back(L'?');
        }
        ++src, --left;
        iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
        if (left == 0)
            break;
    }
    return out;
}

// UTF-16 to ANSI bytes; an unmappable character becomes defaultChar and sets usedDefault.
std::optional<std::string> EncodeAnsi(UINT codePage, std::wstring_view in, const std::string& defaultChar,
                                      bool& usedDefault, DWORD& error) {
    auto name = IconvName(codePage);
    Iconv cv(name.value_or(""), "UTF-16LE");
    if (!name || !cv.ok()) {
        error = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    UINT cp = ResolveCodePage(codePage);
    std::string bytes = ToUtf16LE(in);
    std::string out;
    std::vector<char> buf(bytes.size() * 2 + 16);
    char* src = bytes.data();
    size_t left = bytes.size();
    while (true) {
        char* dst = buf.data();
        size_t room = buf.size();
        size_t rc = iconv(cv.get(), left ? &src : nullptr, &left, &dst, &room);
        out.append(buf.data(), dst - buf.data());
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        unsigned unit = static_cast<unsigned char>(src[0]) | (static_cast<unsigned char>(src[1]) << 8);
        size_t skip = 2;
        if (IsHigh(unit) && left >= 4) {
            unsigned next = static_cast<unsigned char>(src[2]) | (static_cast<unsigned char>(src[3]) << 8);
            if (IsLow(next))
                skip = 4;
        }
        if (cp == 1252 && Is1252Hole(unit)) {
            out.push_back(static_cast<char>(unit));
        } else {
            out += defaultChar;
            usedDefault = true;
        }
        src += std::min(skip, left);
        left -= std::min(skip, left);
        iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
        if (left == 0)
            break;
    }
    return out;
}

locale_t CLocale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

} // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    std::wstring out;
    DecodeUtf8(utf8, out);
    return out;
}

std::string WideToUtf8(std::wstring_view wide) {
    std::string out;
    EncodeUtf8(wide, out);
    return out;
}

bool Utf8ToWideStrict(std::string_view utf8, std::wstring& out) {
    out.clear();
    return DecodeUtf8(utf8, out);
}

bool WideToUtf8Strict(std::wstring_view wide, std::string& out) {
    out.clear();
    return EncodeUtf8(wide, out);
}

std::string ToUtf16LE(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size() * 2);
    for (wchar_t c : wide) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return out;
}

std::string ToUtf16BE(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size() * 2);
    for (wchar_t c : wide) {
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

std::wstring FromUtf16LE(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return out;
}

std::wstring FromUtf16BE(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<wchar_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                           static_cast<unsigned char>(bytes[i + 1])));
    return out;
}

std::u16string ToU16(std::wstring_view wide) {
    return std::u16string(wide.begin(), wide.end());
}

std::wstring FromU16(std::u16string_view u16) {
    return std::wstring(u16.begin(), u16.end());
}

std::wstring AnsiToWide(std::string_view ansi) {
    DWORD error = 0;
    return DecodeAnsi(CP_ACP, ansi, false, error).value_or(std::wstring());
}

std::string WideToAnsi(std::wstring_view wide) {
    DWORD error = 0;
    bool used = false;
    return EncodeAnsi(CP_ACP, wide, "?", used, error).value_or(std::string());
}

bool MultiByteToWide(UINT codePage, std::string_view bytes, std::wstring& out) {
    out.clear();
    if (bytes.empty())
        return true;
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return false;
    int length = static_cast<int>(bytes.size());
    int needed = ::MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (needed <= 0)
        return false;
    out.resize(static_cast<size_t>(needed));
    if (::MultiByteToWideChar(codePage, 0, bytes.data(), length, out.data(), needed) != needed) {
        out.clear();
        return false;
    }
    return true;
}

bool WideToMultiByte(UINT codePage, std::wstring_view wide, std::string& out) {
    out.clear();
    if (wide.empty())
        return true;
    if (wide.size() > static_cast<size_t>(INT_MAX))
        return false;
    int length = static_cast<int>(wide.size());
    int needed = ::WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return false;
    out.resize(static_cast<size_t>(needed));
    if (::WideCharToMultiByte(codePage, 0, wide.data(), length, out.data(), needed, nullptr, nullptr) !=
        needed) {
        out.clear();
        return false;
    }
    return true;
}

std::wstring MultiByteToWide(UINT codePage, std::string_view bytes) {
    std::wstring out;
    MultiByteToWide(codePage, bytes, out);
    return out;
}

std::string WideToMultiByte(UINT codePage, std::wstring_view wide) {
    std::string out;
    WideToMultiByte(codePage, wide, out);
    return out;
}

namespace {

wchar_t UpcaseBeyondAscii(wchar_t c) {
    // A surrogate is half a character. Windows' table folds no letter onto an ASCII one, where the C
    // library makes the dotless i an I and the long s an S.
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x0131 || c == 0x017F)
        return c;
    wint_t up = towupper_l(static_cast<wint_t>(c), CLocale());
    return up <= 0xFFFF ? static_cast<wchar_t>(up) : c;
}

// Inlined where a name is folded character by character: most names are ASCII, and a call through the
// library's exported function would cost each character more than its folding.
inline wchar_t Up(wchar_t c) {
    if (c < 0x80)
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    return UpcaseBeyondAscii(c);
}

} // namespace

wchar_t UpcaseChar(wchar_t c) {
    return Up(c);
}

std::wstring Upcase(std::wstring_view s) {
    std::wstring out(s);
    for (auto& c : out)
        c = Up(c);
    return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Up(a[i]) != Up(b[i]))
            return false;
    return true;
}

int CompareNoCase(std::wstring_view a, std::wstring_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        wchar_t x = Up(a[i]), y = Up(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace platform

using platform::DecodeAnsi;
using platform::DecodeUtf8;
using platform::EncodeAnsi;
using platform::EncodeUtf8;

extern "C" UINT GetACP(void) {
    return platform::Machine::Current().AnsiCodePage();
}

extern "C" UINT GetOEMCP(void) {
    // The OEM code page that goes with each ANSI one Windows ships.
    UINT acp = GetACP();
    return acp == 1252 ? 850 : acp;
}

extern "C" int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                   LPWSTR lpWideCharStr, int cchWideChar) {
    PLATFORM_FAIL_POINT("MultiByteToWideChar", 0);
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) ||
        (lpWideCharStr &&
         static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    std::string_view in(lpMultiByteStr, length);
    if (CodePage == CP_UTF8 && length <= static_cast<size_t>(INT_MAX) &&
        std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return platform::AsciiInto(in, lpWideCharStr, cchWideChar); // ASCII bytes are their own units
    bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    std::wstring out;
    if (CodePage == CP_UTF8) {
        if (!DecodeUtf8(in, out) && strict) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        DWORD error = 0;
        auto decoded = DecodeAnsi(CodePage, in, strict, error);
        if (!decoded) {
            SetLastError(error);
            return 0;
        }
        out = std::move(*decoded);
    }
    if (cchWideChar == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(cchWideChar)) {
        std::memcpy(lpWideCharStr, out.data(), cchWideChar * sizeof(WCHAR));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(WCHAR));
    return static_cast<int>(out.size());
}

extern "C" int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                   LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                   LPBOOL lpUsedDefaultChar) {
    PLATFORM_FAIL_POINT("WideCharToMultiByte", 0);
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    std::wstring_view in(lpWideCharStr, length);
    if (CodePage == CP_UTF8 && length <= static_cast<size_t>(INT_MAX) && platform::AsciiPrefix(in) == length)
        return platform::AsciiInto(in, lpMultiByteStr, cbMultiByte); // ASCII is its own UTF-8
    std::string out;
    if (CodePage == CP_UTF8) {
        if (!EncodeUtf8(in, out) && (dwFlags & WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        DWORD error = 0;
        bool used = false;
        std::string defaultChar =
            lpDefaultChar ? std::string(lpDefaultChar, std::strlen(lpDefaultChar) ? 1 : 0) : std::string("?");
        auto encoded = EncodeAnsi(CodePage, in, defaultChar, used, error);
        if (!encoded) {
            SetLastError(error);
            return 0;
        }
        out = std::move(*encoded);
        if (lpUsedDefaultChar)
            *lpUsedDefaultChar = used ? TRUE : FALSE;
    }
    if (cbMultiByte == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(cbMultiByte)) {
        std::memcpy(lpMultiByteStr, out.data(), cbMultiByte);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, out.data(), out.size());
    return static_cast<int>(out.size());
}
