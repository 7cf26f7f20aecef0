#include "DEStringHelpers.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <new>
#include <regex>

#include "platform/text.h"
#include "windows.h"

namespace DE {

const std::wstring UiMainSeparator = L"@UI@";
const std::wstring UiItemSeparator = L"$UI$";
const std::wstring UiPairSeparator = L"&UI&";

namespace {

template <class Ch> Ch AsciiUpper(Ch c) {
    return (c >= Ch('a') && c <= Ch('z')) ? Ch(c - 'a' + 'A') : c;
}
template <class Ch> Ch AsciiLower(Ch c) {
    return (c >= Ch('A') && c <= Ch('Z')) ? Ch(c - 'A' + 'a') : c;
}

template <class S> S TrimLeftT(const S& text) {
    auto first = text.find_first_not_of(typename S::value_type(' '));
    return first == S::npos ? S() : text.substr(first);
}

template <class S> S TrimRightT(const S& text) {
    auto last = text.find_last_not_of(typename S::value_type(' '));
    return last == S::npos ? S() : text.substr(0, last + 1);
}

template <class S> S TrimT(const S& text) {
    return TrimRightT(TrimLeftT(text));
}

template <class S> S SubStringBeforeT(const S& text, const S& separator) {
    auto pos = text.find(separator);
    return pos == S::npos ? text : text.substr(0, pos);
}

template <class S> S SubStringAfterT(const S& text, const S& separator) {
    auto pos = text.find(separator);
    return pos == S::npos ? text : text.substr(pos + separator.size());
}

template <class S> S SplitFirstT(S& text, const S& separator) {
    S head = SubStringBeforeT(text, separator);
    text = text.find(separator) == S::npos ? S() : SubStringAfterT(text, separator);
    return head;
}

template <class S> S SplitFirstTrimT(S& text, const S& separator) {
    S head = TrimT(SplitFirstT(text, separator));
    text = TrimT(text);
    return head;
}

template <class S> bool StartsWith(const S& text, const S& prefix) {
    // An empty separator or quote never matches: it would never consume anything.
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

template <class S> S GetTokenT(S& text, const S& separator, const S& quote) {
    S token;
    bool quoted = false;
    while (!text.empty()) {
        if (!quoted) {
            if (StartsWith(text, separator)) {
                text.erase(0, separator.size());
                return token;
            }
            if (StartsWith(text, quote))
                quoted = true;
        } else if (StartsWith(text, quote)) {
            quoted = false;
        }
        token.push_back(text[0]);
        text.erase(0, 1);
    }
    return token;
}

template <class S> S GetLineT(S& text) {
    using Ch = typename S::value_type;
    const Ch breaks[] = {Ch('\r'), Ch('\n'), Ch(0)};
    auto pos = text.find_first_of(breaks);
    if (pos == S::npos) {
        S line;
        line.swap(text);
        return line;
    }
    S line = text.substr(0, pos);
    size_t width = 1;
    if (pos + 1 < text.size() && (text[pos + 1] == Ch('\r') || text[pos + 1] == Ch('\n')) &&
        text[pos + 1] != text[pos])
        width = 2;
    text.erase(0, pos + width);
    return line;
}

template <class S> S ReplaceAllT(S source, const S& pattern, const S& replacement, int maximum) {
    if (maximum == -1)
        maximum = static_cast<int>(std::min<size_t>(source.size(), INT_MAX));
    size_t pos = 0;
    int count = 0;
    // The count is checked after each replacement, and "reaches or passes" ends the loop, so an empty
    // pattern, an empty source or any negative maximum still ends.
    while ((pos = source.find(pattern, pos)) != S::npos) {
        source.replace(pos, pattern.size(), replacement);
        pos += replacement.size();
        if (++count >= maximum)
            break;
    }
    return source;
}

template <class S> void SplitStringT(const S& text, const S& delimiters, std::vector<S>& tokens) {
    size_t start = 0;
    for (;;) {
        size_t delimiter =
            (delimiters.empty() || start >= text.size()) ? S::npos : text.find_first_of(delimiters, start);
        if (delimiter == S::npos) {
            tokens.push_back(text.substr(start));
            return;
        }
        tokens.push_back(text.substr(start, delimiter - start));
        start = text.find_first_not_of(delimiters, delimiter);
        if (start == S::npos)
            return;
    }
}

template <class Container>
void SplitByCharsT(const std::string& text, const std::string& delimiters, Container& parts) {
    if (text.empty() || delimiters.empty())
        return;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (delimiters.find(text[i]) != std::string::npos) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
}

template <class Ch, class Convert> Ch* ConvertInto(Ch* buffer, int bufferSize, Convert convert) {
    // Whatever fits of the converted text, always terminated.
    auto converted = convert();
    size_t count = std::min(converted.size(), static_cast<size_t>(bufferSize - 1));
    std::copy_n(converted.data(), count, buffer);
    buffer[count] = Ch(0);
    return buffer;
}

// A new[] array holding the text and its terminator; null when memory runs out.
template <class S> typename S::value_type* NewBufferOf(const S& text) {
    using Ch = typename S::value_type;
    Ch* out = new (std::nothrow) Ch[text.size() + 1];
    if (!out)
        return nullptr;
    std::copy_n(text.data(), text.size(), out);
    out[text.size()] = Ch(0);
    return out;
}

} // namespace

int AnsiToWideBufferSize(const char* text) {
    return text ? static_cast<int>(platform::MultiByteToWide(CP_ACP, platform::UpToNul(text)).size()) + 1 : 0;
}

wchar_t* AnsiToWideBuffer(const char* text) {
    return text ? NewBufferOf(platform::MultiByteToWide(CP_ACP, platform::UpToNul(text))) : nullptr;
}

wchar_t* AnsiToWideInto(wchar_t* buffer, int bufferSize, const char* text) {
    if (!buffer || !text || bufferSize < 1)
        return nullptr;
    return ConvertInto(buffer, bufferSize,
                       [text] { return platform::MultiByteToWide(CP_ACP, platform::UpToNul(text)); });
}

int WideToAnsiBufferSize(const wchar_t* text) {
    return text ? static_cast<int>(platform::WideToMultiByte(CP_ACP, platform::UpToNul(text)).size()) + 1 : 0;
}

char* WideToAnsiBuffer(const wchar_t* text) {
    return text ? NewBufferOf(platform::WideToMultiByte(CP_ACP, platform::UpToNul(text))) : nullptr;
}

char* WideToAnsiInto(char* buffer, int bufferSize, const wchar_t* text) {
    if (!buffer || !text || bufferSize < 1)
        return nullptr;
    return ConvertInto(buffer, bufferSize,
                       [text] { return platform::WideToMultiByte(CP_ACP, platform::UpToNul(text)); });
}

std::string ToUpper(const std::string& text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiUpper<char>);
    return out;
}

std::wstring ToUpper(const std::wstring& text) {
    std::wstring out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiUpper<wchar_t>);
    return out;
}

std::string ToLower(const std::string& text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiLower<char>);
    return out;
}

std::wstring ToLower(const std::wstring& text) {
    std::wstring out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiLower<wchar_t>);
    return out;
}

std::string TrimLeft(const std::string& text) {
    return TrimLeftT(text);
}
std::wstring TrimLeft(const std::wstring& text) {
    return TrimLeftT(text);
}
std::string TrimRight(const std::string& text) {
    return TrimRightT(text);
}
std::wstring TrimRight(const std::wstring& text) {
    return TrimRightT(text);
}
std::string Trim(const std::string& text) {
    return TrimT(text);
}
std::wstring Trim(const std::wstring& text) {
    return TrimT(text);
}
std::string TrimString(const std::string& text) {
    return TrimT(text);
}
std::wstring TrimString(const std::wstring& text) {
    return TrimT(text);
}
std::string TrimSpaces(const std::string& text) {
    return TrimT(text);
}
void TrimLeftInPlace(std::string& text) {
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
}
void TrimRightInPlace(std::string& text) {
    auto last = text.find_last_not_of(' ');
    text.erase(last == std::string::npos ? 0 : last + 1);
}
void TrimInPlace(std::string& text) {
    TrimLeftInPlace(text);
    TrimRightInPlace(text);
}

std::string SubStringBefore(const std::string& text, const std::string& separator) {
    return SubStringBeforeT(text, separator);
}
std::wstring SubStringBefore(const std::wstring& text, const std::wstring& separator) {
    return SubStringBeforeT(text, separator);
}
std::string SubStringAfter(const std::string& text, const std::string& separator) {
    return SubStringAfterT(text, separator);
}
std::wstring SubStringAfter(const std::wstring& text, const std::wstring& separator) {
    return SubStringAfterT(text, separator);
}
std::string SplitFirst(std::string& text, const std::string& separator) {
    return SplitFirstT(text, separator);
}
std::wstring SplitFirst(std::wstring& text, const std::wstring& separator) {
    return SplitFirstT(text, separator);
}
std::string SplitFirstTrim(std::string& text, const std::string& separator) {
    return SplitFirstTrimT(text, separator);
}
std::wstring SplitFirstTrim(std::wstring& text, const std::wstring& separator) {
    return SplitFirstTrimT(text, separator);
}

std::string GetToken(std::string& text, const std::string& separator, const std::string& quote) {
    return GetTokenT(text, separator, quote);
}
std::wstring GetToken(std::wstring& text, const std::wstring& separator, const std::wstring& quote) {
    return GetTokenT(text, separator, quote);
}
std::string GetLine(std::string& text) {
    return GetLineT(text);
}
std::wstring GetLine(std::wstring& text) {
    return GetLineT(text);
}

void RemoveControlChars(std::string& text) {
    for (size_t i = text.size(); i-- > 0;) {
        if (std::iscntrl(static_cast<unsigned char>(text[i])))
            text.erase(i, 1);
    }
}

std::string ReplaceAll(std::string source, const std::string& pattern, const std::string& replacement,
                       int maximum) {
    return ReplaceAllT(std::move(source), pattern, replacement, maximum);
}

std::wstring ReplaceAll(std::wstring source, const std::wstring& pattern, const std::wstring& replacement,
                        int maximum) {
    return ReplaceAllT(std::move(source), pattern, replacement, maximum);
}

std::wstring ReplaceFirst(const std::wstring& text, const std::wstring& replacement,
                          const std::wstring& pattern) {
    auto pos = text.find(pattern);
    if (pos == std::wstring::npos)
        return {};
    std::wstring out(text);
    out.replace(pos, pattern.size(), replacement);
    return out;
}

std::wstring ReplaceOnce(const std::wstring& text, const std::wstring& replacement,
                         const std::wstring& pattern) {
    return ReplaceFirst(text, replacement, pattern);
}

void SplitString(std::string text, const std::string& delimiters, std::vector<std::string>& tokens) {
    SplitStringT(text, delimiters, tokens);
}

void SplitString(std::wstring text, const std::wstring& delimiters, std::vector<std::wstring>& tokens) {
    SplitStringT(text, delimiters, tokens);
}

void SplitBySeparator(const std::wstring& text, const std::wstring& separator,
                      std::vector<std::wstring>& parts) {
    if (text.empty())
        return;
    if (separator.empty()) {
        parts.push_back(text);
        return;
    }
    size_t start = 0;
    for (size_t pos; (pos = text.find(separator, start)) != std::wstring::npos;
         start = pos + separator.size())
        parts.push_back(text.substr(start, pos - start));
    if (start < text.size())
        parts.push_back(text.substr(start));
}

void SplitByChars(const std::string& text, const std::string& delimiters, std::list<std::string>& parts) {
    SplitByCharsT(text, delimiters, parts);
}

void SplitByChars(const std::string& text, const std::string& delimiters, std::vector<std::string>& parts) {
    SplitByCharsT(text, delimiters, parts);
}

std::vector<std::string> RegexSplit(const std::string& text, const std::string& pattern) {
    std::regex expression(pattern, std::regex::ECMAScript);
    // An empty text has no parts; this library's token iterator would give one empty suffix.
    if (text.empty())
        return {};
    std::sregex_token_iterator it(text.begin(), text.end(), expression, -1);
    return {it, std::sregex_token_iterator()};
}

std::wstring ConcatUiString(const std::wstring& affix, const std::wstring& composite, bool inFront) {
    auto withAffix = [&](const std::wstring& text) { return inFront ? affix + text : text + affix; };
    if (composite.find(UiMainSeparator) == std::wstring::npos)
        return withAffix(composite);
    std::vector<std::wstring> parts;
    SplitBySeparator(composite, UiMainSeparator, parts);
    if (parts.size() != 2)
        return composite;
    std::wstring out = withAffix(parts[0]) + UiMainSeparator;
    std::vector<std::wstring> items;
    SplitBySeparator(parts[1], UiItemSeparator, items);
    for (const auto& item : items) {
        std::vector<std::wstring> pair;
        SplitBySeparator(item, UiPairSeparator, pair);
        if (pair.size() == 2)
            out += pair[0] + UiPairSeparator + withAffix(pair[1]) + UiItemSeparator;
    }
    return out;
}

} // namespace DE
