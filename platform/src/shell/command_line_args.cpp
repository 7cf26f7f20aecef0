// The shell's command-line splitter, CommandLineToArgvW. Keeps no state.
#include <string>
#include <vector>

#include "errhandlingapi.h"
#include "libloaderapi.h"
#include "platform/failpoints.h"
#include "shellapi.h"
#include "winbase_localmem.h"
#include "winerror.h"

namespace {

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

std::vector<std::wstring> Split(const std::wstring& line) {
    std::vector<std::wstring> args;
    size_t i = 0;
    // The program name: no escapes, a quote only delimits.
    std::wstring program;
    if (i < line.size() && line[i] == L'"') {
        ++i;
        while (i < line.size() && line[i] != L'"')
            program += line[i++];
        if (i < line.size())
            ++i;
    } else {
        while (i < line.size() && !IsBlank(line[i]))
            program += line[i++];
    }
    args.push_back(program);
    while (true) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        std::wstring arg;
        bool quoted = false;
        while (i < line.size()) {
            wchar_t c = line[i];
            if (c == L'\\') {
                size_t n = 0;
                while (i + n < line.size() && line[i + n] == L'\\')
                    ++n;
                if (i + n < line.size() && line[i + n] == L'"') {
                    arg.append(n / 2, L'\\');
                    i += n;
                    if (n % 2) {
                        arg += L'"';
                        ++i;
                    }
                } else {
                    arg.append(n, L'\\');
                    i += n;
                }
            } else if (c == L'"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
                    arg += L'"'; // "" inside a quoted span is a literal quote
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
            } else if (!quoted && IsBlank(c)) {
                break;
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(arg);
    }
    return args;
}

} // namespace

extern "C" LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    PLATFORM_FAIL_POINT("CommandLineToArgvW", nullptr);
    if (!pNumArgs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::wstring> args;
    if (!lpCmdLine || !*lpCmdLine) {
        WCHAR self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        args.emplace_back(self);
    } else {
        args = Split(lpCmdLine);
    }
    size_t chars = 0;
    for (auto& a : args)
        chars += a.size() + 1;
    size_t head = (args.size() + 1) * sizeof(LPWSTR);
    auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_ZEROINIT, head + chars * sizeof(WCHAR)));
    if (!block)
        return nullptr;
    auto** argv = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + head);
    for (size_t k = 0; k < args.size(); ++k) {
        argv[k] = text;
        std::copy(args[k].begin(), args[k].end(), text);
        text[args[k].size()] = L'\0';
        text += args[k].size() + 1;
    }
    argv[args.size()] = nullptr;
    *pNumArgs = static_cast<int>(args.size());
    return argv;
}
