// WMI's query language (WQL): the parser and the matcher of conditions; keeps no state.
#include "wmi/wql.h"

#include <cstring>
#include <cwctype>

#include "platform/text.h"

namespace platform::wmi::detail {
namespace {

class Lexer {
  public:
    explicit Lexer(const std::wstring& text) : text_(text) {}
    void SkipSpace() {
        while (pos_ < text_.size() && iswspace(text_[pos_]))
            ++pos_;
    }
    bool AtEnd() {
        SkipSpace();
        return pos_ >= text_.size();
    }
    bool Keyword(const wchar_t* word) {
        SkipSpace();
        size_t n = std::wcslen(word);
        if (pos_ + n > text_.size() || !EqualsNoCase(text_.substr(pos_, n), word))
            return false;
        if (pos_ + n < text_.size() && (iswalnum(text_[pos_ + n]) || text_[pos_ + n] == L'_'))
            return false;
        pos_ += n;
        return true;
    }
    bool Symbol(wchar_t c) {
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Identifier(std::wstring& out) {
        SkipSpace();
        size_t start = pos_;
        while (pos_ < text_.size() && (iswalnum(text_[pos_]) || text_[pos_] == L'_'))
            ++pos_;
        out = text_.substr(start, pos_ - start);
        return !out.empty() && !iswdigit(out[0]);
    }
    bool Operator(std::wstring& op) {
        SkipSpace();
        for (const wchar_t* candidate : {L"<>", L"!=", L"<=", L">=", L"=", L"<", L">"}) {
            size_t n = std::wcslen(candidate);
            if (text_.compare(pos_, n, candidate) == 0) {
                pos_ += n;
                op = std::wcscmp(candidate, L"!=") == 0 ? L"<>" : candidate;
                return true;
            }
        }
        if (Keyword(L"LIKE")) {
            op = L"LIKE";
            return true;
        }
        return false;
    }
    bool Literal(std::wstring& out, bool& quoted) {
        SkipSpace();
        if (pos_ >= text_.size())
            return false;
        wchar_t quote = text_[pos_];
        if (quote == L'\'' || quote == L'"') {
            quoted = true;
            ++pos_;
            out.clear();
            while (pos_ < text_.size() && text_[pos_] != quote) {
                if (text_[pos_] == L'\\' && pos_ + 1 < text_.size() &&
                    (text_[pos_ + 1] == quote || text_[pos_ + 1] == L'\\'))
                    ++pos_;
                out += text_[pos_++];
            }
            if (pos_ >= text_.size())
                return false;
            ++pos_;
            return true;
        }
        quoted = false;
        size_t start = pos_;
        while (pos_ < text_.size() &&
               (iswalnum(text_[pos_]) || text_[pos_] == L'-' || text_[pos_] == L'.' || text_[pos_] == L'_'))
            ++pos_;
        out = text_.substr(start, pos_ - start);
        return !out.empty();
    }

  private:
    const std::wstring& text_;
    size_t pos_ = 0;
};

bool LikeMatch(const std::wstring& text, size_t t, const std::wstring& pattern, size_t p) {
    while (p < pattern.size()) {
        wchar_t c = pattern[p];
        if (c == L'%') {
            for (size_t k = t; k <= text.size(); ++k)
                if (LikeMatch(text, k, pattern, p + 1))
                    return true;
            return false;
        }
        if (t >= text.size())
            return false;
        if (c == L'[') {
            size_t close = pattern.find(L']', p + 1);
            if (close == std::wstring::npos)
                return false;
            std::wstring set = pattern.substr(p + 1, close - p - 1);
            bool negate = !set.empty() && set[0] == L'^';
            if (negate)
                set.erase(0, 1);
            bool found = false;
            for (size_t i = 0; i < set.size(); ++i) {
                if (i + 2 < set.size() && set[i + 1] == L'-') {
                    wchar_t lo = UpcaseChar(set[i]), hi = UpcaseChar(set[i + 2]), x = UpcaseChar(text[t]);
                    found = found || (x >= lo && x <= hi);
                    i += 2;
                } else {
                    found = found || UpcaseChar(set[i]) == UpcaseChar(text[t]);
                }
            }
            if (found == negate)
                return false;
            p = close + 1;
            ++t;
            continue;
        }
        if (c != L'_' && UpcaseChar(c) != UpcaseChar(text[t]))
            return false;
        ++p;
        ++t;
    }
    return t == text.size();
}

} // namespace

bool ParseQuery(const std::wstring& text, Query& query) {
    Lexer lex(text);
    if (!lex.Keyword(L"SELECT"))
        return false;
    if (lex.Symbol(L'*')) {
        query.all = true;
    } else {
        do {
            std::wstring name;
            if (!lex.Identifier(name))
                return false;
            query.properties.push_back(name);
        } while (lex.Symbol(L','));
    }
    if (!lex.Keyword(L"FROM") || !lex.Identifier(query.className))
        return false;
    if (lex.AtEnd())
        return true;
    if (!lex.Keyword(L"WHERE"))
        return false;
    do {
        Condition c;
        if (!lex.Identifier(c.property) || !lex.Operator(c.op) || !lex.Literal(c.value, c.quoted))
            return false;
        query.conditions.push_back(c);
    } while (lex.Keyword(L"AND"));
    return lex.AtEnd();
}

bool Matches(WbemObject* object, const Condition& c) {
    Property* p = object->Find(c.property);
    if (!p)
        return false;
    const VARIANT& v = p->value.v;
    if (v.vt == VT_NULL || v.vt == VT_EMPTY)
        // A null value compares with nothing but NULL itself.
        return !c.quoted && EqualsNoCase(c.value, L"NULL") && c.op == L"=";
    if (v.vt & VT_ARRAY)
        return false;
    int cmp = 0;
    if (v.vt == VT_BSTR) {
        std::wstring text = v.bstrVal ? v.bstrVal : L"";
        if (c.op == L"LIKE")
            return LikeMatch(text, 0, c.value, 0);
        cmp = CompareNoCase(text, c.value);
    } else if (v.vt == VT_BOOL) {
        bool want = EqualsNoCase(c.value, L"TRUE") || c.value == L"1";
        cmp = (v.boolVal != VARIANT_FALSE) == want ? 0 : 1;
        if (c.op != L"=" && c.op != L"<>")
            return false;
    } else {
        double have = v.vt == VT_R8    ? v.dblVal
                      : v.vt == VT_R4  ? v.fltVal
                      : v.vt == VT_UI1 ? v.bVal
                      : v.vt == VT_I2  ? v.iVal
                                       : v.lVal;
        double want;
        try {
            want = std::stod(WideToUtf8(c.value));
        } catch (const std::exception&) {
            return false;
        }
        cmp = have < want ? -1 : have > want ? 1 : 0;
        if (c.op == L"LIKE")
            return false;
    }
    if (c.op == L"=")
        return cmp == 0;
    if (c.op == L"<>")
        return cmp != 0;
    if (c.op == L"<")
        return cmp < 0;
    if (c.op == L">")
        return cmp > 0;
    if (c.op == L"<=")
        return cmp <= 0;
    if (c.op == L">=")
        return cmp >= 0;
    return false;
}

} // namespace platform::wmi::detail
