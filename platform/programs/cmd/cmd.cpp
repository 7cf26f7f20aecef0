// cmd.exe for batch files, as a stand-in program: the shell starts a ".bat" or ".cmd" file through the
// machine's C:\Windows\System32\cmd.exe with "/c", the batch file's path and its parameters. It runs
// the commands the product's batch files use and no others:
//   @ and echo off/on, rem, :label, goto label (and goto :eof),
//   set "NAME=text", set NAME=text, set /a NAME=n and set /a NAME+=n (n a number or a variable),
//   if [not] exist "path" command, if [not] a equ|neq|lss|leq|gtr|geq b command,
//   del [/f] [/q] "file", rd [/s] [/q] "folder", timeout /t seconds [/nobreak],
// with %NAME%, %0 to %9, %~1 to %~9 (a parameter without its quotes), %~f0 and %~dp0 expanded and
// output sent to nul ("> nul", "2>nul"). Any other command ends the run with exit code 9009 and a line
// in the machine's debugger log, as an unknown command does on Windows, where the run would go on; here
// an unknown command means the file asks for more than this stand-in offers. The batch file is read
// whole at the start, so it may delete itself.
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/text.h"

namespace {

constexpr int kUnknownCommand = 9009;

using platform::EqualsNoCase;
using platform::Upcase;

std::wstring Trim(const std::wstring& s) {
    size_t b = s.find_first_not_of(L" \t");
    if (b == std::wstring::npos)
        return L"";
    size_t e = s.find_last_not_of(L" \t");
    return s.substr(b, e - b + 1);
}

std::wstring Unquote(const std::wstring& s) {
    if (s.size() >= 2 && s.front() == L'"' && s.back() == L'"')
        return s.substr(1, s.size() - 2);
    return s;
}

// Words separated by blanks; a quoted part stays in its word, quotes included.
std::vector<std::wstring> Words(const std::wstring& line) {
    std::vector<std::wstring> words;
    std::wstring word;
    bool quoted = false;
    for (wchar_t c : line) {
        if (c == L'"')
            quoted = !quoted;
        if (!quoted && (c == L' ' || c == L'\t')) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            continue;
        }
        word += c;
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// The rest of the line after the first n words.
std::wstring After(const std::wstring& line, size_t n) {
    size_t i = 0;
    bool quoted = false;
    for (size_t seen = 0; seen < n; ++seen) {
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t'))
            ++i;
        while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            if (line[i] == L'"')
                quoted = !quoted;
            ++i;
        }
    }
    return Trim(line.substr(std::min(i, line.size())));
}

std::optional<long long> Number(const std::wstring& s) {
    if (s.empty())
        return std::nullopt;
    wchar_t* end = nullptr;
    long long v = std::wcstoll(s.c_str(), &end, 10);
    if (end != s.c_str() + s.size())
        return std::nullopt;
    return v;
}

class Batch {
  public:
    Batch(std::wstring path, std::vector<std::wstring> parameters)
        : path_(std::move(path)), parameters_(std::move(parameters)) {}

    bool Load() {
        HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        std::string bytes;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
            bytes.append(buffer, read);
        CloseHandle(file);
        std::wstring text = platform::AnsiToWide(bytes);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(L'\n', start);
            std::wstring line =
                text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            if (!line.empty() && line.back() == L'\r')
                line.pop_back();
            lines_.push_back(line);
            if (end == std::wstring::npos)
                break;
            start = end + 1;
        }
        return true;
    }

    int Run() {
        for (next_ = 0; next_ < lines_.size();) {
            std::wstring line = Trim(lines_[next_++]);
            if (!line.empty() && line.front() == L'@')
                line = Trim(line.substr(1));
            if (line.empty() || line.front() == L':')
                continue;
            quietOutput_ = quietErrors_ = false;
            if (!Execute(Expand(line)))
                return errorLevel_;
        }
        return errorLevel_;
    }

  private:
    // The error output of the current command, unless it goes to nul.
    void Say(const std::wstring& text) const {
        if (!quietErrors_)
            std::fputs(platform::WideToUtf8(text + L"\n").c_str(), stderr);
    }

    std::wstring Parameter(size_t n) const {
        if (n == 0)
            return L"\"" + path_ + L"\"";
        return n - 1 < parameters_.size() ? parameters_[n - 1] : L"";
    }

    std::wstring Variable(const std::wstring& name) const {
        auto it = variables_.find(Upcase(name));
        if (it != variables_.end())
            return it->second;
        if (EqualsNoCase(name, L"errorlevel"))
            return std::to_wstring(errorLevel_);
        return L"";
    }

    std::wstring Expand(const std::wstring& line) const {
        std::wstring out;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] != L'%') {
                out += line[i];
                continue;
            }
            if (i + 1 < line.size() && line[i + 1] == L'%') {
                out += L'%';
                ++i;
            } else if (i + 1 < line.size() && std::iswdigit(line[i + 1])) {
                out += Parameter(line[i + 1] - L'0');
                ++i;
            } else if (line.compare(i, 4, L"%~f0") == 0) {
                out += path_;
                i += 3;
            } else if (line.compare(i, 5, L"%~dp0") == 0) {
                out += path_.substr(0, path_.find_last_of(L'\\') + 1);
                i += 4;
            } else if (i + 2 < line.size() && line[i + 1] == L'~' && std::iswdigit(line[i + 2])) {
                out += Unquote(Parameter(line[i + 2] - L'0'));
                i += 2;
            } else if (size_t close = line.find(L'%', i + 1); close != std::wstring::npos) {
                out += Variable(line.substr(i + 1, close - i - 1));
                i = close;
            }
        }
        return out;
    }

    // Takes the output redirections to nul off the line; false for a redirection anywhere else.
    bool DropRedirections(std::wstring& line) {
        std::wstring kept;
        for (const auto& word : Words(line)) {
            size_t gt = word.find(L'>');
            if (gt == std::wstring::npos) {
                kept += (kept.empty() ? L"" : L" ") + word;
                continue;
            }
            std::wstring stream = word.substr(0, gt);
            std::wstring target = word.substr(word.find_first_not_of(L'>', gt));
            if (!(stream.empty() || stream == L"1" || stream == L"2") || !EqualsNoCase(target, L"nul"))
                return false;
            (stream == L"2" ? quietErrors_ : quietOutput_) = true;
        }
        line = kept;
        return true;
    }

    bool Unknown(const std::wstring& command) {
        std::wstring text = L"'" + command + L"' is not recognized as an internal or external command, " +
                            L"operable program or batch file.";
        Say(text);
        OutputDebugStringW((L"cmd: " + text + L" (" + path_ + L")\n").c_str());
        errorLevel_ = kUnknownCommand;
        return false;
    }

    // False ends the run.
    bool Execute(std::wstring line) {
        // "> nul" as two words is one redirection.
        for (size_t at; (at = line.find(L"> ")) != std::wstring::npos;)
            line.erase(at + 1, 1);
        if (!DropRedirections(line))
            return Unknown(line);
        std::vector<std::wstring> words = Words(line);
        if (words.empty())
            return true;
        std::wstring command = Upcase(words[0]);
        if (command == L"REM")
            return true;
        if (command == L"ECHO")
            return Echo(After(line, 1));
        if (command == L"SET")
            return Set(After(line, 1));
        if (command == L"GOTO")
            return Goto(words.size() > 1 ? words[1] : L"");
        if (command == L"IF")
            return If(line, words);
        if (command == L"DEL")
            return Del(words);
        if (command == L"RD")
            return Rd(words);
        if (command == L"TIMEOUT")
            return Timeout(words);
        return Unknown(words[0]);
    }

    bool Echo(const std::wstring& rest) {
        if (EqualsNoCase(rest, L"off") || EqualsNoCase(rest, L"on") || quietOutput_)
            return true;
        std::fputs(platform::WideToUtf8(rest + L"\n").c_str(), stdout);
        return true;
    }

    bool Set(std::wstring rest) {
        bool arithmetic = false;
        if (EqualsNoCase(rest.substr(0, 2), L"/a")) {
            arithmetic = true;
            rest = Trim(rest.substr(2));
        }
        rest = Unquote(rest);
        size_t eq = rest.find(L'=');
        if (eq == std::wstring::npos || eq == 0)
            return Unknown(L"set " + rest);
        std::wstring name = rest.substr(0, eq);
        std::wstring value = rest.substr(eq + 1);
        if (!arithmetic) {
            variables_[Upcase(name)] = value;
            return true;
        }
        bool add = name.back() == L'+';
        if (add)
            name.pop_back();
        name = Trim(name);
        value = Trim(value);
        auto operand = Number(value);
        if (!operand)
            operand = Number(Variable(value)).value_or(0);
        long long result = add ? Number(Variable(name)).value_or(0) + *operand : *operand;
        variables_[Upcase(name)] = std::to_wstring(result);
        return true;
    }

    bool Goto(std::wstring label) {
        if (!label.empty() && label.front() == L':')
            label = label.substr(1);
        if (EqualsNoCase(label, L"eof")) {
            next_ = lines_.size();
            return true;
        }
        for (size_t i = 0; i < lines_.size(); ++i) {
            std::wstring line = Trim(lines_[i]);
            if (line.size() < 2 || line.front() != L':')
                continue;
            auto name = Words(line.substr(1));
            if (!name.empty() && EqualsNoCase(name[0], label)) {
                next_ = i + 1;
                return true;
            }
        }
        Say(L"The system cannot find the batch label specified - " + label);
        errorLevel_ = 1;
        return false;
    }

    bool If(const std::wstring& line, const std::vector<std::wstring>& words) {
        size_t at = 1;
        bool negate = at < words.size() && EqualsNoCase(words[at], L"not");
        if (negate)
            ++at;
        bool holds = false;
        if (at + 1 < words.size() && EqualsNoCase(words[at], L"exist")) {
            holds = GetFileAttributesW(Unquote(words[at + 1]).c_str()) != INVALID_FILE_ATTRIBUTES;
            at += 2;
        } else if (at + 2 < words.size()) {
            std::wstring op = Upcase(words[at + 1]);
            auto a = Number(Unquote(words[at]));
            auto b = Number(Unquote(words[at + 2]));
            static const std::map<std::wstring, int> ops = {{L"EQU", 0}, {L"NEQ", 1}, {L"LSS", 2},
                                                            {L"LEQ", 3}, {L"GTR", 4}, {L"GEQ", 5}};
            auto it = ops.find(op);
            if (it == ops.end() || !a || !b)
                return Unknown(line);
            long long x = *a, y = *b;
            const bool results[] = {x == y, x != y, x<y, x <= y, x> y, x >= y};
            holds = results[it->second];
            at += 3;
        } else {
            return Unknown(line);
        }
        if (at >= words.size())
            return Unknown(line);
        return holds == negate ? true : Execute(After(line, at));
    }

    // Flags (words that start with '/') and the paths after them.
    static std::vector<std::wstring> Split(const std::vector<std::wstring>& words, std::wstring& flags) {
        std::vector<std::wstring> paths;
        for (size_t i = 1; i < words.size(); ++i) {
            if (words[i].size() > 1 && words[i].front() == L'/')
                flags += Upcase(words[i].substr(1));
            else
                paths.push_back(Unquote(words[i]));
        }
        return paths;
    }

    bool Del(const std::vector<std::wstring>& words) {
        std::wstring flags;
        auto paths = Split(words, flags);
        if (paths.empty() || flags.find_first_not_of(L"FQ") != std::wstring::npos)
            return Unknown(words[0] + L" /" + flags);
        for (const auto& path : paths) {
            DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                Say(L"Could Not Find " + path);
                continue;
            }
            if (flags.find(L'F') != std::wstring::npos && (attributes & FILE_ATTRIBUTE_READONLY))
                SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
            if (!DeleteFileW(path.c_str()))
                Say(path + L" - Access is denied.");
        }
        return true;
    }

    // What can go of the tree goes; what cannot is reported and stays.
    static bool IsLinkedFolder(DWORD attributes) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }

    // A junction or folder link goes as the link it is: what it points at is not part of the tree.
    void RemoveLink(const std::wstring& link) {
        if (!RemoveDirectoryW(link.c_str()))
            Say(link + L" - Access is denied.");
    }

    void RemoveTree(const std::wstring& folder) {
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = data.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                std::wstring child = folder + L"\\" + name;
                if (IsLinkedFolder(data.dwFileAttributes))
                    RemoveLink(child);
                else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(child);
                else if (!DeleteFileW(child.c_str()))
                    Say(child + L" - Access is denied.");
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        if (!RemoveDirectoryW(folder.c_str()))
            Say(L"The directory is not empty. " + folder);
    }

    bool Rd(const std::vector<std::wstring>& words) {
        std::wstring flags;
        auto paths = Split(words, flags);
        if (paths.size() != 1 || flags.find_first_not_of(L"SQ") != std::wstring::npos)
            return Unknown(words[0] + L" /" + flags);
        DWORD attributes = GetFileAttributesW(paths[0].c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            Say(L"The system cannot find the file specified.");
            errorLevel_ = 2;
            return true;
        }
        if (flags.find(L'S') != std::wstring::npos && IsLinkedFolder(attributes))
            RemoveLink(paths[0]);
        else if (flags.find(L'S') != std::wstring::npos)
            RemoveTree(paths[0]);
        else if (!RemoveDirectoryW(paths[0].c_str()))
            Say(L"The directory is not empty.");
        return true;
    }

    bool Timeout(const std::vector<std::wstring>& words) {
        std::optional<long long> seconds;
        for (size_t i = 1; i < words.size(); ++i) {
            if (EqualsNoCase(words[i], L"/t") && i + 1 < words.size())
                seconds = Number(words[++i]);
            else if (!EqualsNoCase(words[i], L"/nobreak"))
                return Unknown(L"timeout " + words[i]);
        }
        if (!seconds || *seconds < 0 || *seconds > 99999)
            return Unknown(L"timeout");
        Sleep(static_cast<DWORD>(*seconds * 1000));
        return true;
    }

    std::wstring path_;
    std::vector<std::wstring> parameters_;
    std::vector<std::wstring> lines_;
    std::map<std::wstring, std::wstring> variables_;
    size_t next_ = 0;
    int errorLevel_ = 0;
    bool quietOutput_ = false;
    bool quietErrors_ = false;
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(platform::Utf8ToWide(argv[i]));
    if (args.size() < 2 || !EqualsNoCase(args[0], L"/c")) {
        OutputDebugStringW(L"cmd: only \"/c\" and a batch file are understood\n");
        return 1;
    }
    Batch batch(args[1], std::vector<std::wstring>(args.begin() + 2, args.end()));
    if (!batch.Load()) {
        std::fputs("The system cannot find the path specified.\n", stderr);
        return 1;
    }
    return batch.Run();
}
