// The launcher behind CreateProcessW, CreateProcessAsUserW, CreateProcessWithTokenW and the shell's
// ShellExecuteW(Ex). A program whose file on the machine's drive is a Linux program (an ELF file or a
// script) is started for real, with the machine passed on; any other program is recorded and enters the
// process table as running. A batch file runs in the machine's command interpreter when it has one. A
// started program holds its image file (files/share.cpp) for as long as it runs: the hold is taken before
// the start and handed to the program, which passes it on to nobody. State: the starts, kept in the runtime
// record of the process table ("launches") beside the started processes. Its current folder, the one given
// or the starter's, is held the same way (files/current_folders.cpp), and the program is told which it is.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errhandlingapi.h"
#include "files/files_internal.h"
#include "kernel/inheritance.h"
#include "kernel/processes_internal.h"
#include "platform/failpoints.h"
#include "platform/launcher.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "processenv.h"
#include "processes.h"
#include "securitybaseapi.h"
#include "shellapi.h"
#include "winerror.h"

extern char** environ;

#ifndef ERROR_CANCELLED
#define ERROR_CANCELLED 1223L
#endif

namespace {

using platform::Fail;
using platform::kernel::ProcessEntry;
using platform::kernel::ProcessObject;
using platform::security::Token;

struct Thread : platform::KernelObject {
    const char* Kind() const override { return "Thread"; }
};

struct Request {
    std::string api;
    std::wstring application; // as given, may be empty
    std::wstring commandLine;
    std::wstring verb;
    std::wstring workingDirectory;
    std::wstring desktop;
    platform::security::User user;
    DWORD session = 0;
    bool elevated = false;
    DWORD creationFlags = 0;
    DWORD logonFlags = 0;
    bool environment = false;
    int showWindow = -1;
    bool applicationInCommandLine = true; // the shell passes parameters only
    bool inheritHandles = false;
};

// The command line split as the C runtime of a Windows program splits it.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
    std::vector<std::wstring> args;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t'))
            ++i;
        if (i >= line.size())
            break;
        std::wstring arg;
        bool quoted = false;
        for (; i < line.size(); ++i) {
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
                        continue;
                    }
                    --i;
                    continue;
                }
                arg.append(n, L'\\');
                i += n - 1;
            } else if (c == L'"') {
                quoted = !quoted;
            } else if (!quoted && (c == L' ' || c == L'\t')) {
                break;
            } else {
                arg += c;
            }
        }
        args.push_back(arg);
    }
    return args;
}

std::wstring LaunchedFileName(const std::wstring& path) {
    auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

constexpr const wchar_t* kCommandInterpreter = L"C:\\Windows\\System32\\cmd.exe";

bool IsBatchFile(const std::wstring& path) {
    auto dot = path.find_last_of(L'.');
    auto slash = path.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && slash > dot))
        return false;
    std::wstring extension = path.substr(dot);
    return platform::EqualsNoCase(extension, L".bat") || platform::EqualsNoCase(extension, L".cmd");
}

// A Linux program: a regular file that starts as ELF or a script. Windows runs a program file whatever
// way it arrived, so one that lacks the execute bit (a downloaded installer, say) gets it here.
bool IsLinuxProgram(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, sizeof(head));
    bool program = (in.gcount() >= 4 && std::memcmp(head,
                                                    "\x7f"
                                                    "ELF",
                                                    4) == 0) ||
                   (in.gcount() >= 2 && head[0] == '#' && head[1] == '!');
    if (program && !(st.st_mode & S_IXUSR) && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
        return false;
    return program;
}

// The file to run in place of the program's own: by its name, or by an open descriptor, which the child
// keeps (a script's interpreter reads it by that name).
struct ImageToRun {
    std::string path;
    int fd = -1;
};

// Starts the program, or the image given in its place.
int SpawnLinux(const std::filesystem::path& program, const std::wstring& windowsPath,
               const std::vector<std::wstring>& args, const std::optional<std::filesystem::path>& directory,
               const std::wstring& currentFolder, bool inheritHandles, const ImageToRun& image = {}) {
    std::vector<std::string> argv{program.string()};
    for (auto& a : args)
        argv.push_back(platform::WideToUtf8(a));
    std::vector<char*> argp;
    for (auto& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    // The child is a process of the same machine.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "RELOCRA_MACHINE=", 16) != 0 && std::strncmp(*e, "RELOCRA_PROGRAM=", 16) != 0 &&
            std::strncmp(*e, "RELOCRA_INHERITED_HANDLES=", 26) != 0 &&
            std::strncmp(*e, platform::files::kCurrentFolderVariable,
                         std::strlen(platform::files::kCurrentFolderVariable)) != 0)
            env.emplace_back(*e);
    if (!currentFolder.empty())
        env.push_back(std::string(platform::files::kCurrentFolderVariable) +
                      platform::WideToUtf8(currentFolder));
    env.push_back("RELOCRA_MACHINE=" + platform::Machine::Current().Root().string());
    // The child knows itself by the Windows path it was started from (its module file name).
    env.push_back("RELOCRA_PROGRAM=" + platform::WideToUtf8(windowsPath));
    if (inheritHandles)
        env.push_back("RELOCRA_INHERITED_HANDLES=" + platform::kernel::InheritableHandlesForChild());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    if (directory)
        posix_spawn_file_actions_addchdir_np(&actions, directory->c_str());
#endif
    std::string file = program.string();
    // The program gets the standard descriptors and nothing else of this process, whatever mark a
    // descriptor carries: a socket or pipe it kept would outlive this process in it (a port still
    // answered, a peer never told the connection closed). What it inherits as handles it finds by name.
    int firstClosed = 3;
    if (!image.path.empty()) {
        file = image.path;
    } else if (image.fd >= 0) {
        // Moved to the first free place; the copy loses the close-on-exec mark in the child only.
        posix_spawn_file_actions_adddup2(&actions, image.fd, 3);
        file = "/proc/self/fd/3";
        firstClosed = 4;
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, file.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -rc;
}

// Linux runs no file that a descriptor may write (ETXTBSY), and a handle's descriptor here is opened for
// reading and writing whatever access the handle asked for. Windows starts a program that handles hold
// open as long as none of them may write it: such a program runs from a private copy of its file, which
// no handle holds; the image hold stays on the file itself. A copy is made in the machine's objects/
// folder. A script runs it through a descriptor (its interpreter reads the script by that name), and its
// name goes before the start; a compiled program is started by the copy's name, which goes once it runs,
// so that it holds no descriptor it was not given. Either way nothing of the copy outlives the program.
class PrivateImageCopy {
  public:
    explicit PrivateImageCopy(const std::filesystem::path& image) {
        static std::atomic<unsigned> next{0};
        std::filesystem::path folder = platform::Machine::Current().Root() / "objects" / "images";
        path_ = folder / (std::to_string(getpid()) + "-" + std::to_string(next++));
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (std::filesystem::copy_file(image, path_, std::filesystem::copy_options::overwrite_existing, ec) &&
            ::chmod(path_.c_str(), 0700) == 0)
            fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        char head[4] = {};
        compiled_ = fd_ >= 0 && ::pread(fd_, head, sizeof(head), 0) == 4 &&
                    std::memcmp(head,
                                "\x7f"
                                "ELF",
                                4) == 0;
        if (!compiled_)
            ::unlink(path_.c_str());
    }
    ~PrivateImageCopy() {
        if (fd_ >= 0)
            ::close(fd_);
        if (compiled_)
            ::unlink(path_.c_str());
    }
    PrivateImageCopy(const PrivateImageCopy&) = delete;
    PrivateImageCopy& operator=(const PrivateImageCopy&) = delete;
    // What to start; nothing (no name, no descriptor) when the copy could not be made.
    ImageToRun Image() const {
        if (fd_ < 0)
            return {};
        return compiled_ ? ImageToRun{path_.string(), -1} : ImageToRun{std::string(), fd_};
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool compiled_ = false;
};

// Starts or records the program; its entry in the process table, or nullopt with the last error set.
std::optional<ProcessEntry> Launch(Request r) {
    bool realStart = false;
    std::vector<std::wstring> args = SplitCommandLine(r.commandLine);
    std::wstring program = r.application;
    if (program.empty()) {
        if (args.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return std::nullopt;
        }
        program = args.front();
        args.erase(args.begin());
    } else if (r.applicationInCommandLine && !args.empty() &&
               platform::EqualsNoCase(LaunchedFileName(args.front()), LaunchedFileName(program))) {
        args.erase(args.begin()); // the conventional first argument names the program itself
    }
    DWORD error = 0;
    auto full = platform::FullWindowsPath(program, &error);
    auto mapped = full ? platform::MapPath(*full, &error) : std::nullopt;
    if (full)
        *full = std::wstring(
            platform::WithoutLongPathPrefix(*full)); // the image's name as the process list shows it
    std::error_code ec;
    if (!full || !mapped || !std::filesystem::is_regular_file(*mapped, ec)) {
        SetLastError(error && error != ERROR_PATH_NOT_FOUND ? error : ERROR_FILE_NOT_FOUND);
        if (mapped && !std::filesystem::exists(mapped->parent_path(), ec))
            SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    std::optional<std::filesystem::path> directory;
    if (!r.workingDirectory.empty()) {
        directory = platform::MapPath(r.workingDirectory);
        if (!directory || !std::filesystem::is_directory(*directory, ec)) {
            SetLastError(ERROR_DIRECTORY);
            return std::nullopt;
        }
    }
    // A batch file runs in the machine's command interpreter, as its file type says on Windows; while
    // the machine has no interpreter program the start is only recorded.
    std::wstring image = *full;
    std::filesystem::path imageFile = *mapped;
    if (IsBatchFile(*full)) {
        auto interpreter = platform::MapPath(kCommandInterpreter);
        if (interpreter && IsLinuxProgram(*interpreter)) {
            args.insert(args.begin(), {L"/c", *full});
            image = kCommandInterpreter;
            imageFile = *interpreter;
        }
    }
    ProcessEntry entry;
    entry.path = image;
    entry.name = LaunchedFileName(image);
    entry.user = r.user;
    entry.session = r.session;
    entry.elevated = r.elevated;
    entry.parentPid = static_cast<unsigned>(getpid());
    if (IsLinuxProgram(imageFile)) {
        // Taken before the start, so the child's image and current folder are held from its first
        // instruction. Without a folder of its own the program has its starter's.
        auto imageHold = platform::files::HoldImage(imageFile);
        std::wstring currentFolder;
        if (!r.workingDirectory.empty()) {
            // As a full path: the program resolves what it is given against its own current folder.
            currentFolder = platform::FullWindowsPath(r.workingDirectory).value_or(r.workingDirectory);
        } else {
            WCHAR own[MAX_PATH] = {};
            DWORD length = GetCurrentDirectoryW(MAX_PATH, own);
            if (length > 0 && length < MAX_PATH)
                currentFolder.assign(own, length);
        }
        auto folderHold = platform::files::HoldCurrentFolder(currentFolder);
        int pid = SpawnLinux(imageFile, image, args, directory, currentFolder, r.inheritHandles);
        if (pid == -ETXTBSY) {
            // The loader reads the image and shares reading and deletion.
            if (!platform::files::ShareAllows(imageFile, platform::files::kRead,
                                              FILE_SHARE_READ | FILE_SHARE_DELETE, true)) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return std::nullopt;
            }
            PrivateImageCopy copy(imageFile);
            ImageToRun run = copy.Image();
            if (!run.path.empty() || run.fd >= 0)
                pid = SpawnLinux(imageFile, image, args, directory, currentFolder, r.inheritHandles, run);
        }
        if (imageHold && pid > 0)
            imageHold->HandOver(pid);
        if (folderHold && pid > 0)
            folderHold->HandOver(pid);
        if (pid <= 0) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return std::nullopt;
        }
        entry.linuxPid = pid;
        entry.pid = static_cast<unsigned>(pid);
        realStart = true;
    }
    platform::kernel::UpdateRuntime([&](nlohmann::json& j) {
        if (!entry.pid) {
            unsigned next = j.value("nextPid", 9000u);
            entry.pid = next;
            j["nextPid"] = next + 4;
        }
        j["started"].push_back(platform::kernel::EntryToJson(entry));
        j["launches"].push_back({{"api", r.api},
                                 {"application", platform::WideToUtf8(*full)},
                                 {"commandLine", platform::WideToUtf8(r.commandLine)},
                                 {"verb", platform::WideToUtf8(r.verb)},
                                 {"user", platform::WideToUtf8(r.user.name)},
                                 {"userSid", platform::WideToUtf8(r.user.sid)},
                                 {"workingDirectory", platform::WideToUtf8(r.workingDirectory)},
                                 {"desktop", platform::WideToUtf8(r.desktop)},
                                 {"session", r.session},
                                 {"creationFlags", r.creationFlags},
                                 {"logonFlags", r.logonFlags},
                                 {"environment", r.environment},
                                 {"elevated", r.elevated},
                                 {"showWindow", r.showWindow},
                                 {"pid", entry.pid},
                                 {"real", realStart}});
    });
    return entry;
}

void Describe(Request& r, LPWSTR commandLine, LPCWSTR directory, LPSTARTUPINFOW startup, LPVOID environment,
              DWORD flags) {
    r.commandLine = commandLine ? commandLine : L"";
    r.workingDirectory = directory ? directory : L"";
    r.environment = environment != nullptr;
    r.creationFlags = flags;
    if (startup) {
        r.desktop = startup->lpDesktop ? startup->lpDesktop : L"";
        if (startup->dwFlags & STARTF_USESHOWWINDOW)
            r.showWindow = startup->wShowWindow;
    }
}

BOOL Finish(const std::optional<ProcessEntry>& entry, LPPROCESS_INFORMATION info) {
    if (!entry)
        return FALSE;
    if (info) {
        info->hProcess =
            platform::RegisterHandle(std::make_shared<ProcessObject>(*entry, PROCESS_ALL_ACCESS));
        info->hThread = platform::RegisterHandle(std::make_shared<Thread>());
        info->dwProcessId = entry->pid;
        info->dwThreadId = entry->pid + 4;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

Request Caller(const char* api) {
    auto self = platform::security::ProcessToken();
    Request r;
    r.api = api;
    r.user = self->user;
    r.session = self->sessionId;
    r.elevated = self->elevated;
    return r;
}

} // namespace

namespace platform {

namespace {

LaunchRecord RecordFromJson(const nlohmann::json& l) {
    LaunchRecord r;
    r.api = l.value("api", "");
    r.application = Utf8ToWide(l.value("application", ""));
    r.commandLine = Utf8ToWide(l.value("commandLine", ""));
    r.verb = Utf8ToWide(l.value("verb", ""));
    r.user = Utf8ToWide(l.value("user", ""));
    r.userSid = Utf8ToWide(l.value("userSid", ""));
    r.workingDirectory = Utf8ToWide(l.value("workingDirectory", ""));
    r.desktop = Utf8ToWide(l.value("desktop", ""));
    r.session = l.value("session", 0u);
    r.creationFlags = l.value("creationFlags", 0u);
    r.logonFlags = l.value("logonFlags", 0u);
    r.environment = l.value("environment", false);
    r.elevated = l.value("elevated", false);
    r.showWindow = l.value("showWindow", -1);
    r.pid = l.value("pid", 0u);
    r.real = l.value("real", false);
    return r;
}

} // namespace

std::vector<LaunchRecord> RecordedLaunches() {
    std::vector<LaunchRecord> records;
    kernel::UpdateRuntime([&](nlohmann::json& j) {
        if (!j.contains("launches") || !j["launches"].is_array())
            return;
        for (auto& l : j["launches"])
            records.push_back(RecordFromJson(l));
    });
    // Starts made from a failing thread (platform/prepared_start.h), one line each, in the order they
    // were written.
    std::error_code ec;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
    for (const auto& file :
         std::filesystem::directory_iterator(Machine::Current().Root() / "prepared_launches", ec))
        files.emplace_back(file.last_write_time(ec), file.path());
    std::sort(files.begin(), files.end());
    for (const auto& [time, file] : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            auto l = nlohmann::json::parse(line, nullptr, false);
            if (l.is_object())
                records.push_back(RecordFromJson(l));
        }
    }
    return records;
}

} // namespace platform

extern "C" BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                               LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags,
                               LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                               LPPROCESS_INFORMATION lpProcessInformation) {
    PLATFORM_FAIL_POINT("CreateProcessW", FALSE);
    Request r = Caller("CreateProcessW");
    r.inheritHandles = bInheritHandles != FALSE;
    r.application = lpApplicationName ? lpApplicationName : L"";
    Describe(r, lpCommandLine, lpCurrentDirectory, lpStartupInfo, lpEnvironment, dwCreationFlags);
    return Finish(Launch(r), lpProcessInformation);
}

extern "C" BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                               LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags,
                               LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                               LPPROCESS_INFORMATION lpProcessInformation) {
    PLATFORM_FAIL_POINT("CreateProcessA", FALSE);
    Request r = Caller("CreateProcessA");
    r.inheritHandles = bInheritHandles != FALSE;
    r.application = lpApplicationName ? platform::AnsiToWide(lpApplicationName) : L"";
    std::wstring commandLine = lpCommandLine ? platform::AnsiToWide(lpCommandLine) : L"";
    std::wstring directory = lpCurrentDirectory ? platform::AnsiToWide(lpCurrentDirectory) : L"";
    std::wstring desktop;
    STARTUPINFOW startup{};
    if (lpStartupInfo) {
        desktop = lpStartupInfo->lpDesktop ? platform::AnsiToWide(lpStartupInfo->lpDesktop) : L"";
        startup.cb = sizeof(startup);
        startup.lpDesktop = lpStartupInfo->lpDesktop ? desktop.data() : nullptr;
        startup.dwFlags = lpStartupInfo->dwFlags;
        startup.wShowWindow = lpStartupInfo->wShowWindow;
    }
    Describe(r, lpCommandLine ? commandLine.data() : nullptr,
             lpCurrentDirectory ? directory.c_str() : nullptr, lpStartupInfo ? &startup : nullptr,
             lpEnvironment, dwCreationFlags);
    return Finish(Launch(r), lpProcessInformation);
}

extern "C" BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                     LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL bInheritHandles,
                                     DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                     LPSTARTUPINFOW lpStartupInfo,
                                     LPPROCESS_INFORMATION lpProcessInformation) {
    PLATFORM_FAIL_POINT("CreateProcessAsUserW", FALSE);
    Request r = Caller("CreateProcessAsUserW");
    r.inheritHandles = bInheritHandles != FALSE;
    if (hToken) {
        auto token = platform::LookupHandleAs<Token>(hToken);
        if (!token)
            return Fail(ERROR_INVALID_HANDLE);
        if (!token->primary)
            return Fail(ERROR_BAD_TOKEN_TYPE);
        // Assigning another user's token as a process's primary token is a service's privilege.
        bool service = platform::Machine::Current().Fact<bool>("/isService", false);
        if (!service && !platform::EqualsNoCase(token->user.sid, r.user.sid))
            return Fail(ERROR_PRIVILEGE_NOT_HELD);
        r.user = token->user;
        r.session = token->sessionId;
        r.elevated = token->elevated;
    }
    r.application = lpApplicationName ? lpApplicationName : L"";
    Describe(r, lpCommandLine, lpCurrentDirectory, lpStartupInfo, lpEnvironment, dwCreationFlags);
    return Finish(Launch(r), lpProcessInformation);
}

extern "C" BOOL CreateProcessWithTokenW(HANDLE hToken, DWORD dwLogonFlags, LPCWSTR lpApplicationName,
                                        LPWSTR lpCommandLine, DWORD dwCreationFlags, LPVOID lpEnvironment,
                                        LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                        LPPROCESS_INFORMATION lpProcessInformation) {
    PLATFORM_FAIL_POINT("CreateProcessWithTokenW", FALSE);
    Request r = Caller("CreateProcessWithTokenW");
    auto token = platform::LookupHandleAs<Token>(hToken);
    if (!token)
        return Fail(ERROR_INVALID_HANDLE);
    // The impersonate privilege: held by elevated administrators and services only.
    if (!r.elevated)
        return Fail(ERROR_PRIVILEGE_NOT_HELD);
    if (!token->primary)
        return Fail(ERROR_BAD_TOKEN_TYPE);
    r.user = token->user;
    r.session = token->sessionId;
    r.elevated = token->elevated;
    r.logonFlags = dwLogonFlags;
    r.application = lpApplicationName ? lpApplicationName : L"";
    Describe(r, lpCommandLine, lpCurrentDirectory, lpStartupInfo, lpEnvironment, dwCreationFlags);
    return Finish(Launch(r), lpProcessInformation);
}

namespace {

// The shell's start: a program, or a document or URL its handler opens (recorded with the verb).
std::optional<ProcessEntry> ShellStart(const char* api, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                       LPCWSTR directory, int show) {
    Request r = Caller(api);
    r.verb = verb ? verb : L"";
    if (platform::EqualsNoCase(r.verb, L"runas")) {
        // The user (or a policy) can decline the elevation prompt: the machine's "/declinesElevation".
        if (!r.elevated && platform::Machine::Current().Fact<bool>("/declinesElevation", false)) {
            SetLastError(ERROR_CANCELLED);
            return std::nullopt;
        }
        r.elevated = true;
    }
    r.application = file ? file : L"";
    r.commandLine = parameters ? parameters : L"";
    r.workingDirectory = directory ? directory : L"";
    r.showWindow = show;
    r.applicationInCommandLine = false;
    if (r.application.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    return Launch(r);
}

} // namespace

extern "C" HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                                   LPCWSTR lpDirectory, INT nShowCmd) {
    auto result = [](intptr_t v) { return reinterpret_cast<HINSTANCE>(v); };
    if (auto failure = platform::ConsumeFailure("ShellExecuteW")) {
        SetLastError(*failure);
        return result(*failure <= 32 ? *failure : SE_ERR_ACCESSDENIED);
    }
    if (!ShellStart("ShellExecuteW", lpOperation, lpFile, lpParameters, lpDirectory, nShowCmd)) {
        DWORD error = GetLastError();
        return result(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? error
                                                                                     : SE_ERR_ACCESSDENIED);
    }
    return result(42);
}

extern "C" BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo) {
    PLATFORM_FAIL_POINT("ShellExecuteExW", FALSE);
    if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOW))
        return Fail(ERROR_INVALID_PARAMETER);
    pExecInfo->hProcess = nullptr;
    auto entry = ShellStart("ShellExecuteExW", pExecInfo->lpVerb, pExecInfo->lpFile, pExecInfo->lpParameters,
                            pExecInfo->lpDirectory, pExecInfo->nShow);
    if (!entry) {
        DWORD error = GetLastError();
        pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(
            error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? error : SE_ERR_ACCESSDENIED));
        return FALSE;
    }
    pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
    if (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS)
        pExecInfo->hProcess =
            platform::RegisterHandle(std::make_shared<ProcessObject>(*entry, PROCESS_ALL_ACCESS));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

#undef ERROR_CANCELLED
