// The C runtime's narrow-path file opening (fopen_s): Windows paths in the ANSI code page opened
// through the machine's path mapping. No state.
#include <cerrno>
#include <filesystem>
#include <string>

#include "crt_stdio.h"
#include "platform/paths.h"

namespace platform::crt {
FILE* OpenShared(const std::filesystem::path& path, const std::string& linuxMode);
}

namespace {

// Windows modes may carry 't', 'ccs=...', ',' and 'N'/'S'/'R'/'T'/'D' flags; Linux takes r/w/a/+/b/x.
std::string LinuxMode(const char* mode) {
    std::string out;
    for (const char* p = mode; *p && *p != ','; ++p)
        if (*p == 'r' || *p == 'w' || *p == 'a' || *p == '+' || *p == 'b' || *p == 'x')
            out.push_back(*p);
    return out;
}

} // namespace

extern "C" errno_t fopen_s(FILE** pFile, const char* filename, const char* mode) {
    if (!pFile)
        return EINVAL;
    *pFile = nullptr;
    if (!filename || !mode || !*mode)
        return EINVAL;
    auto path = platform::MapPathA(filename);
    if (!path)
        return ENOENT;
    // The Windows runtime opens no folder as a file; Linux would, for reading.
    std::error_code ec;
    if (std::filesystem::is_directory(*path, ec))
        return EACCES;
    FILE* file = platform::crt::OpenShared(*path, LinuxMode(mode));
    if (!file)
        return errno;
    *pFile = file;
    return 0;
}
