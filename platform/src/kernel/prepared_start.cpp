// Program starts prepared ahead and carried out from a failing thread (platform/prepared_start.h). A
// prepared start keeps the program's Linux path, the environment with the inherited handles (the
// reserved thread's id left as ten digits to fill in), buffers for the arguments and the launcher's
// record of the start, pre-rendered up to the command line and pid; Start fills them in and appends the
// record to <machine>/prepared_launches/<pid>-<n>.json, which RecordedLaunches reads beside the
// launcher's own. Wait sleeps on a pidfd of the program and an inotify watch of the event's state file.
// State: the prepared starts, never freed.
#include "platform/prepared_start.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "errhandlingapi.h"
#include "kernel/inheritance.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "security/accounts_internal.h"
#include "winerror.h"

extern char** environ;

namespace platform {

namespace {

constexpr size_t kCommandLineChars = 511;
constexpr const char* kThreadPlaceholder = "0000000000"; // ten digits hold any thread id

} // namespace

struct PreparedStart {
    std::string program;     // the Linux path
    std::string programName; // its Windows file name, as UTF-8
    std::shared_ptr<kernel::ThreadObject> thread;
    int eventFd = -1;
    int recordFd = -1;
    std::vector<std::string> environment;
    std::vector<char*> envp;
    char* threadDigits = nullptr;  // inside one environment entry
    std::string recordHead;        // the record up to the command line's text
    std::vector<char> commandLine; // UTF-8
    std::vector<char> arguments;
    std::vector<char*> argv;
    std::vector<char> record;
    std::vector<char> eventState;
};

namespace {

std::atomic<int> g_prepared{0};
std::atomic<unsigned long long> g_preparedWaitLooks{0}; // lock-free: counted from a signal handler

// UTF-16 code units to UTF-8; the length written (the output has room for three bytes a unit).
size_t EncodeUtf8Into(const wchar_t* in, char* out) {
    size_t n = 0;
    for (size_t i = 0; in[i]; ++i) {
        uint32_t c = static_cast<uint32_t>(in[i]) & 0xFFFF;
        if (c >= 0xD800 && c <= 0xDBFF && (static_cast<uint32_t>(in[i + 1]) & 0xFC00) == 0xDC00) {
            uint32_t low = static_cast<uint32_t>(in[++i]) & 0x3FF;
            c = 0x10000 + ((c - 0xD800) << 10) + low;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            out[n++] = static_cast<char>(0xC0 | (c >> 6));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = static_cast<char>(0xE0 | (c >> 12));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[n++] = static_cast<char>(0xF0 | (c >> 18));
            out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out[n] = '\0';
    return n;
}

// Splits the command line as the C runtime of a Windows program does (the launcher's rule), into
// zero-terminated arguments one after the other; the number of arguments.
size_t SplitArguments(const char* line, char* out, char** argv, size_t maxArgs) {
    size_t count = 0, o = 0, i = 0;
    while (line[i] && count < maxArgs) {
        while (line[i] == ' ' || line[i] == '\t')
            ++i;
        if (!line[i])
            break;
        argv[count++] = out + o;
        bool quoted = false;
        for (; line[i]; ++i) {
            char c = line[i];
            if (c == '\\') {
                size_t n = 0;
                while (line[i + n] == '\\')
                    ++n;
                if (line[i + n] == '"') {
                    for (size_t k = 0; k < n / 2; ++k)
                        out[o++] = '\\';
                    i += n;
                    if (n % 2) {
                        out[o++] = '"';
                        continue;
                    }
                    --i;
                    continue;
                }
                for (size_t k = 0; k < n; ++k)
                    out[o++] = '\\';
                i += n - 1;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ' ' || c == '\t')) {
                break;
            } else {
                out[o++] = c;
            }
        }
        out[o++] = '\0';
    }
    return count;
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameFileName(const char* path, const std::string& name) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    size_t i = 0;
    for (; base[i] && i < name.size(); ++i)
        if (AsciiUpper(base[i]) != AsciiUpper(name[i]))
            return false;
    return !base[i] && i == name.size();
}

size_t Append(char* out, size_t at, const char* text) {
    while (*text)
        out[at++] = *text++;
    return at;
}

size_t AppendDecimal(char* out, size_t at, unsigned long long value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        out[at++] = digits[--n];
    return at;
}

// The text as a JSON string's content.
size_t AppendJsonEscaped(char* out, size_t at, const char* text) {
    static const char hex[] = "0123456789abcdef";
    for (; *text; ++text) {
        auto c = static_cast<unsigned char>(*text);
        if (c == '"' || c == '\\') {
            out[at++] = '\\';
            out[at++] = static_cast<char>(c);
        } else if (c < 0x20) {
            at = Append(out, at, "\\u00");
            out[at++] = hex[c >> 4];
            out[at++] = hex[c & 0xF];
        } else {
            out[at++] = static_cast<char>(c);
        }
    }
    return at;
}

bool EventSignalled(PreparedStart* s) {
    if (s->eventFd < 0)
        return false;
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 2; // the record lock of the state file
    fl.l_len = 1;
    while (fcntl(s->eventFd, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {
    }
    ssize_t n = pread(s->eventFd, s->eventState.data(), s->eventState.size() - 1, 0);
    fl.l_type = F_UNLCK;
    fcntl(s->eventFd, F_OFD_SETLK, &fl);
    if (n <= 0)
        return false;
    s->eventState[static_cast<size_t>(n)] = '\0';
    return std::strstr(s->eventState.data(), "\nsignaled=1\n") != nullptr;
}

// Whether the request's event is signalled or the program has ended (then reaped): one look.
bool Looked(PreparedStart* s, int pid) {
    g_preparedWaitLooks.fetch_add(1, std::memory_order_relaxed);
    if (EventSignalled(s))
        return true;
    pid_t waited;
    do
        waited = waitpid(pid, nullptr, WNOHANG);
    while (waited < 0 && errno == EINTR);
    return waited == pid || waited < 0;
}

// A watch on the event's state file, which every change of the event rewrites in place; -1 when there is
// no event or no watch to be had. The path is built here: nothing may allocate.
int WatchEvent(const PreparedStart* s) {
    if (s->eventFd < 0)
        return -1;
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0)
        return -1;
    char path[40];
    size_t at = Append(path, 0, "/proc/self/fd/");
    path[AppendDecimal(path, at, static_cast<unsigned long long>(s->eventFd))] = '\0';
    if (inotify_add_watch(watch, path, IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE) < 0) {
        close(watch);
        return -1;
    }
    return watch;
}

// Reads the watch's pending changes; false once the watch has gone (the file with it).
bool DrainWatch(int watch) {
    alignas(inotify_event) char changes[4096];
    bool kept = true;
    for (;;) {
        ssize_t n = read(watch, changes, sizeof(changes));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return kept;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* change = reinterpret_cast<const inotify_event*>(changes + at);
            if (change->mask & IN_IGNORED)
                kept = false;
            at += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
        }
    }
}

void Pause(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000 * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

} // namespace

HANDLE ReserveThreadHandle() {
    unsigned pid = static_cast<unsigned>(getpid());
    HANDLE h = RegisterHandle(std::make_shared<kernel::ThreadObject>(pid, 0));
    kernel::MarkInheritable(h, {"Thread", std::to_wstring(pid) + L":" + Utf8ToWide(kThreadPlaceholder)});
    return h;
}

PreparedStart* PrepareStart(const PreparedStartRequest& request) {
    auto self = security::ProcessToken();
    security::User user = self->user;
    unsigned session = self->sessionId;
    bool elevated = self->elevated;
    const char* api = "CreateProcessW";
    if (request.token) {
        auto token = LookupHandleAs<security::Token>(request.token);
        if (!token) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (!token->primary) {
            SetLastError(ERROR_BAD_TOKEN_TYPE);
            return nullptr;
        }
        bool service = Machine::Current().Fact<bool>("/isService", false);
        if (!service && !EqualsNoCase(token->user.sid, user.sid)) {
            SetLastError(ERROR_PRIVILEGE_NOT_HELD);
            return nullptr;
        }
        user = token->user;
        session = token->sessionId;
        elevated = token->elevated;
        api = "CreateProcessAsUserW";
    }
    DWORD error = 0;
    auto full = FullWindowsPath(request.application, &error);
    auto mapped = full ? MapPath(*full, &error) : std::nullopt;
    if (full)
        *full = std::wstring(WithoutLongPathPrefix(*full)); // the image's name as the process list shows it
    if (!full || !mapped) {
        SetLastError(error ? error : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto* s = new PreparedStart();
    s->program = mapped->string();
    std::wstring name = full->substr(full->find_last_of(L'\\') + 1);
    s->programName = WideToUtf8(name);
    s->thread = LookupHandleAs<kernel::ThreadObject>(request.thread);
    s->eventFd = request.event ? kernel::NamedEventStateFd(request.event) : -1;

    // The environment as the launcher gives it to a started program, with the handles inherited.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "RELOCRA_MACHINE=", 16) != 0 && std::strncmp(*e, "RELOCRA_PROGRAM=", 16) != 0 &&
            std::strncmp(*e, "RELOCRA_INHERITED_HANDLES=", 26) != 0)
            s->environment.emplace_back(*e);
    s->environment.push_back("RELOCRA_MACHINE=" + Machine::Current().Root().string());
    s->environment.push_back("RELOCRA_PROGRAM=" + WideToUtf8(*full));
    s->environment.push_back("RELOCRA_INHERITED_HANDLES=" + kernel::InheritableHandlesForChild());
    for (auto& e : s->environment)
        s->envp.push_back(e.data());
    s->envp.push_back(nullptr);
    if (s->thread) {
        char value[40];
        std::snprintf(value, sizeof(value), "0x%llx=Thread:%u:%s",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(request.thread)),
                      s->thread->pid, kThreadPlaceholder);
        std::string& handles = s->environment.back();
        auto at = handles.find(value);
        if (at != std::string::npos)
            s->threadDigits = handles.data() + at + std::strlen(value) - std::strlen(kThreadPlaceholder);
    }

    nlohmann::json head = {{"api", api},
                           {"application", WideToUtf8(*full)},
                           {"verb", ""},
                           {"user", WideToUtf8(user.name)},
                           {"userSid", WideToUtf8(user.sid)},
                           {"workingDirectory", ""},
                           {"desktop", ""},
                           {"session", session},
                           {"creationFlags", request.creationFlags},
                           {"logonFlags", 0},
                           {"environment", request.environment},
                           {"elevated", elevated},
                           {"showWindow", request.showWindow}};
    s->recordHead = head.dump();
    s->recordHead.pop_back(); // the closing brace: the command line, pid and real follow
    s->recordHead += ",\"commandLine\":\"";

    s->commandLine.resize(kCommandLineChars * 3 + 1);
    s->arguments.resize(s->commandLine.size() + kCommandLineChars + 1);
    s->argv.resize(kCommandLineChars + 2);
    s->record.resize(s->recordHead.size() + kCommandLineChars * 3 * 6 + 128);
    s->eventState.resize(4096);

    std::filesystem::path folder = Machine::Current().Root() / "prepared_launches";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string file = std::to_string(getpid()) + "-" + std::to_string(++g_prepared) + ".json";
    s->recordFd = ::open((folder / file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    SetLastError(ERROR_SUCCESS);
    return s;
}

int StartPrepared(PreparedStart* s, DWORD threadId, const wchar_t* commandLine) {
    if (!s || !commandLine)
        return 0;
    size_t units = 0;
    while (commandLine[units])
        ++units;
    if (units > kCommandLineChars)
        return 0;
    if (s->thread)
        __atomic_store_n(&s->thread->tid, static_cast<unsigned>(threadId), __ATOMIC_RELEASE);
    if (s->threadDigits) {
        unsigned long long value = threadId;
        for (int i = 9; i >= 0; --i, value /= 10)
            s->threadDigits[i] = static_cast<char>('0' + value % 10);
    }

    // The program: a regular file; a Linux program (executable ELF file or script) runs for real.
    int fd = ::open(s->program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st {};
    char head[4] = {};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ssize_t got = regular ? read(fd, head, sizeof(head)) : 0;
    ::close(fd);
    if (!regular)
        return 0;
    bool linuxProgram = (st.st_mode & S_IXUSR) && ((got >= 4 && std::memcmp(head,
                                                                            "\x7f"
                                                                            "ELF",
                                                                            4) == 0) ||
                                                   (got >= 2 && head[0] == '#' && head[1] == '!'));

    EncodeUtf8Into(commandLine, s->commandLine.data());
    long pid = 0;
    if (linuxProgram) {
        char** argv = s->argv.data();
        argv[0] = s->program.data();
        size_t count =
            SplitArguments(s->commandLine.data(), s->arguments.data(), argv + 1, kCommandLineChars);
        // The conventional first argument names the program itself.
        if (count > 0 && SameFileName(argv[1], s->programName)) {
            for (size_t i = 1; i < count; ++i)
                argv[i] = argv[i + 1];
            --count;
        }
        argv[count + 1] = nullptr;
        // A bare clone: fork's handlers (the allocator's among them) do not run.
        pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
        if (pid == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // The standard descriptors and nothing else of the failing process; the handles it inherits it
            // finds by name.
            if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
                for (int fd = 3; fd < 65536; ++fd)
                    close(fd);
            execve(s->program.c_str(), argv, s->envp.data());
            _exit(127);
        }
        if (pid < 0)
            return 0;
    }
    char* out = s->record.data();
    size_t at = 0;
    for (char c : s->recordHead)
        out[at++] = c;
    at = AppendJsonEscaped(out, at, s->commandLine.data());
    at = Append(out, at, "\",\"pid\":");
    at = AppendDecimal(out, at, static_cast<unsigned long long>(pid));
    at = Append(out, at, linuxProgram ? ",\"real\":true}\n" : ",\"real\":false}\n");
    if (s->recordFd >= 0) {
        ssize_t written = write(s->recordFd, out, at);
        (void)written;
    }
    return static_cast<int>(pid);
}

void WaitPrepared(PreparedStart* s, int pid) {
    if (!s || pid <= 0)
        return;
    const int savedErrno = errno; // a signal handler leaves errno as it found it
    // Both armed before the first look, so that a set or an end between a look and the sleep wakes it.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const int watch = WatchEvent(s);
    bool blocks = ended >= 0 && (s->eventFd < 0 || watch >= 0);
    long backoffMs = 1;
    while (!Looked(s, pid)) {
        if (blocks) {
            pollfd fds[2] = {{ended, POLLIN, 0}, {watch, POLLIN, 0}};
            int ready = poll(fds, watch >= 0 ? 2 : 1, -1);
            if (ready < 0 && errno != EINTR)
                blocks = false;
            if (ready > 0 && watch >= 0 && fds[1].revents)
                blocks = DrainWatch(watch) && !(fds[1].revents & (POLLERR | POLLHUP | POLLNVAL));
            // An ended program stays readable and the look reaps it; should it not, the wait must not spin.
            if (ready > 0 && fds[0].revents)
                blocks = false;
            continue;
        }
        // No way to sleep until something happens: look again after a pause that grows.
        Pause(backoffMs);
        backoffMs = backoffMs < 50 ? backoffMs * 2 : 100;
    }
    if (watch >= 0)
        close(watch);
    if (ended >= 0)
        close(ended);
    errno = savedErrno;
}

namespace testing {
unsigned long long PreparedWaitLooks() {
    return g_preparedWaitLooks.load();
}
} // namespace testing

} // namespace platform
