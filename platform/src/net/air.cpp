// The simulated adapters' IP addresses: which machine of the air owns each, and the loopback carrying it.
#include "platform/air.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "net/air_internal.h"
#include "platform/machine.h"
#include "winerror.h"
#include "platform/locking.h"

namespace platform::air {

namespace fs = std::filesystem;
using detail::FileLock;
using detail::MachineKey;
using detail::Record;
using nlohmann::json;

namespace {

constexpr int MAX_SLOT = 254;
constexpr int BASE_COUNT = 254 * 256; // 127.1.0 .. 127.254.255
constexpr Ipv4 LOCALHOST = 0x7F000001;

bool IsLoopbackRange(Ipv4 a) {
    return (a >> 24) == 127;
}

std::string Canonical(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return (ec ? p : c).string();
}

json ReadJson(const fs::path& path) {
    std::ifstream in(path);
    if (!in)
        return json::object();
    json j = json::parse(in, nullptr, false);
    return j.is_object() ? j : json::object();
}

void WriteJson(const fs::path& path, const json& j) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump(2);
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
}

uint32_t Fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string BaseName(int id) {
    return std::to_string(1 + id / 256) + "." + std::to_string(id % 256);
}

bool IsStale(const std::string& owner, int id) {
    std::error_code ec;
    if (owner.empty() || !fs::exists(owner, ec))
        return true;
    json other = ReadJson(fs::path(owner) / "air.json");
    return other.contains("base") && other["base"] != id;
}

int ParseBaseName(const std::string& name) {
    auto dot = name.find('.');
    if (dot == std::string::npos)
        return -1;
    int x = std::atoi(name.substr(0, dot).c_str()), y = std::atoi(name.substr(dot + 1).c_str());
    return (x >= 1 && x <= 254 && y >= 0 && y <= 255) ? (x - 1) * 256 + y : -1;
}

// Test runs remove their airs without telling the registry; once claims pile up, the claims of
// airs that are gone are removed.
void SweepStaleClaims(const fs::path& registry) {
    std::error_code ec;
    std::vector<fs::path> claims;
    for (const auto& entry : fs::directory_iterator(registry, ec))
        if (entry.path().filename() != ".lock")
            claims.push_back(entry.path());
    if (claims.size() < 512)
        return;
    for (const auto& claim : claims) {
        std::ifstream in(claim);
        std::string owner((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (IsStale(owner, ParseBaseName(claim.filename().string())))
            ::unlink(claim.c_str());
    }
}

// Airs of this host claim their 127.X.Y in a registry folder shared by all runs; a claim whose air
// folder is gone (or was reset to another base) is free again.
int ClaimBase(const fs::path& airDir) {
    fs::path registry = fs::temp_directory_path() / "relocra-airs";
    std::error_code ec;
    if (fs::create_directory(registry, ec))
        ::chmod(registry.c_str(), 01777);
    FileLock lock(registry / ".lock", true);
    std::string me = Canonical(airDir);
    SweepStaleClaims(registry);
    int start = static_cast<int>(Fnv1a(me) % BASE_COUNT);
    for (int i = 0; i < BASE_COUNT; ++i) {
        int id = (start + i) % BASE_COUNT;
        fs::path claim = registry / BaseName(id);
        for (int attempt = 0; attempt < 2; ++attempt) {
            int fd = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ssize_t written = ::write(fd, me.data(), me.size());
                ::close(fd);
                if (written == static_cast<ssize_t>(me.size()))
                    return id;
                ::unlink(claim.c_str());
                break;
            }
            if (errno != EEXIST)
                break;
            std::ifstream in(claim);
            std::string owner((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (owner == me)
                return id;
            if (!IsStale(owner, id) || ::unlink(claim.c_str()) != 0)
                break;
        }
    }
    return -1;
}

} // namespace

namespace detail {

FileLock::FileLock(const fs::path& path, bool shared) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        if (shared)
            ::fchmod(fd_, 0666); // other users of the host share the registry
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

std::string MachineKey() {
    std::error_code ec;
    fs::path root = Machine::Current().Root();
    fs::path canonical = fs::weakly_canonical(root, ec);
    return (ec ? root : canonical).string();
}

Record::Record() : dir_(Root()) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    lock_ = std::make_unique<FileLock>(dir_ / "air.lock");
    j_ = ReadJson(dir_ / "air.json");
    if (!j_.contains("slots"))
        j_["slots"] = json::object();
    if (!j_.contains("owners"))
        j_["owners"] = json::array();
    if (SettleRadio(*this))
        Save();
}

void Record::Save() {
    WriteJson(dir_ / "air.json", j_);
}

std::optional<Ipv4> Record::Base(bool claim) {
    if (!j_.contains("base")) {
        if (!claim)
            return std::nullopt;
        int id = ClaimBase(dir_);
        if (id < 0)
            return std::nullopt;
        j_["base"] = id;
        Save();
    }
    int id = j_["base"].get<int>();
    return (127u << 24) | (static_cast<Ipv4>(1 + id / 256) << 16) | (static_cast<Ipv4>(id % 256) << 8);
}

std::optional<Ipv4> Record::Loopback(const std::string& key) {
    auto base = Base(true);
    if (!base)
        return std::nullopt;
    auto& slots = j_["slots"];
    if (!slots.contains(key)) {
        std::vector<bool> used(MAX_SLOT + 1, false);
        for (auto& [k, v] : slots.items())
            if (v.is_number_integer() && v.get<int>() >= 1 && v.get<int>() <= MAX_SLOT)
                used[v.get<int>()] = true;
        int slot = 1;
        while (slot <= MAX_SLOT && used[slot])
            ++slot;
        if (slot > MAX_SLOT)
            return std::nullopt;
        slots[key] = slot;
        Save();
    }
    return *base | static_cast<Ipv4>(slots[key].get<int>());
}

std::optional<std::string> Record::Owner(Ipv4 address) const {
    std::string text = ToText(address);
    for (const auto& o : j_["owners"])
        if (o.value("address", "") == text)
            return o.value("machine", "");
    return std::nullopt;
}

std::vector<Ipv4> Record::OwnedBy(const std::string& machine) const {
    std::vector<Ipv4> out;
    for (const auto& o : j_["owners"])
        if (o.value("machine", "") == machine)
            if (auto a = FromText(o.value("address", "")))
                out.push_back(*a);
    return out;
}

bool Record::AddOwner(Ipv4 address, const std::string& machine, const std::string& adapter) {
    if (auto owner = Owner(address))
        return *owner == machine;
    if (!Loopback(ToText(address)))
        return false;
    json entry = {{"address", ToText(address)}, {"machine", machine}};
    if (!adapter.empty())
        entry["adapter"] = adapter;
    j_["owners"].push_back(entry);
    return true;
}

bool Record::RemoveOwner(Ipv4 address, const std::string& machine) {
    std::string text = ToText(address);
    auto& owners = j_["owners"];
    for (auto it = owners.begin(); it != owners.end(); ++it)
        if (it->value("address", "") == text && it->value("machine", "") == machine) {
            owners.erase(it); // the slot stays, so the address keeps its loopback in this air
            return true;
        }
    return false;
}

std::vector<std::pair<Ipv4, std::string>> AdapterAddresses() {
    Record r;
    std::string me = MachineKey();
    std::vector<std::pair<Ipv4, std::string>> out;
    for (const auto& o : r.Data()["owners"])
        if (o.value("machine", "") == me)
            if (auto a = FromText(o.value("address", "")))
                out.emplace_back(*a, o.value("adapter", ""));
    return out;
}

} // namespace detail

namespace {

std::string OwnLoopbackKey(const std::string& machine) {
    return "machine:" + machine;
}

std::optional<Ipv4> PickSource(const std::vector<Ipv4>& owned, Ipv4 destination) {
    if (owned.empty())
        return std::nullopt;
    for (auto it = owned.rbegin(); it != owned.rend(); ++it)
        if ((*it & 0xFFFFFF00u) == (destination & 0xFFFFFF00u))
            return *it;
    return owned.back();
}

class WinsockErrorCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "winsock"; }
    std::string message(int code) const override {
        switch (code) {
        case ERROR_OPERATION_ABORTED:
            return "The I/O operation has been aborted because of either a thread exit or an application "
                   "request.";
        case WSAEINVAL:
            return "An invalid argument was supplied.";
        case WSAENOTSOCK:
            return "An operation was attempted on something that is not a socket.";
        case WSAEAFNOSUPPORT:
            return "An address incompatible with the requested protocol was used.";
        case WSAEADDRINUSE:
            return "Only one usage of each socket address (protocol/network address/port) is normally "
                   "permitted.";
        case WSAEADDRNOTAVAIL:
            return "The requested address is not valid in its context.";
        case WSAENETUNREACH:
            return "A socket operation was attempted to an unreachable network.";
        case WSAECONNABORTED:
            return "An established connection was aborted by the software in your host machine.";
        case WSAECONNRESET:
            return "An existing connection was forcibly closed by the remote host.";
        case WSAENOTCONN:
            return "A request to send or receive data was disallowed because the socket is not connected and "
                   "(when "
                   "sending on a datagram socket using a sendto call) no address was supplied.";
        case WSAETIMEDOUT:
            return "A connection attempt failed because the connected party did not properly respond after a "
                   "period "
                   "of time, or established connection failed because connected host has failed to respond.";
        case WSAECONNREFUSED:
            return "No connection could be made because the target machine actively refused it.";
        case WSAEHOSTUNREACH:
            return "A socket operation was attempted to an unreachable host.";
        case WSAEMFILE:
            return "Too many open sockets.";
        case WSAENOBUFS:
            return "An operation on a socket could not be performed because the system lacked sufficient "
                   "buffer "
                   "space or because a queue was full.";
        default:
            return "Unknown error " + std::to_string(code);
        }
    }
};

// The air this process uses, empty for the machine's own. The environment is read once, the first time
// the air is asked for, and changed only together with it: other threads read the air while a test
// switches it, and reading the environment while another thread sets it is a data race.
struct Binding {
    locking::Mutex mutex;
    bool known GUARDED_BY(mutex) = false;
    fs::path root GUARDED_BY(mutex);
};

Binding& TheBinding() {
    static Binding* binding = new Binding();
    return *binding;
}

void LearnBinding(Binding& b) REQUIRES(b.mutex) {
    if (b.known)
        return;
    const char* env = std::getenv("RELOCRA_AIR");
    if (env && *env)
        b.root = env;
    b.known = true;
}

} // namespace

fs::path Root() {
    fs::path bound;
    {
        Binding& b = TheBinding();
        locking::MutexLock lock(b.mutex);
        LearnBinding(b);
        bound = b.root;
    }
    if (!bound.empty())
        return bound;
    return Machine::Current().Root() / "air";
}

fs::path Use(const fs::path& root) {
    Binding& b = TheBinding();
    locking::MutexLock lock(b.mutex);
    LearnBinding(b);
    fs::path before = std::move(b.root);
    b.root = root;
    if (root.empty())
        ::unsetenv("RELOCRA_AIR");
    else
        ::setenv("RELOCRA_AIR", root.c_str(), 1);
    return before;
}

int AddAddress(Ipv4 address) {
    if (address == 0 || IsLoopbackRange(address))
        return WSAEADDRNOTAVAIL;
    Record r;
    std::string me = MachineKey();
    if (auto owner = r.Owner(address))
        return *owner == me ? 0 : WSAEADDRINUSE;
    if (!r.AddOwner(address, me, ""))
        return WSAENOBUFS;
    r.Save();
    return 0;
}

bool RemoveAddress(Ipv4 address) {
    Record r;
    if (!r.RemoveOwner(address, MachineKey()))
        return false;
    r.Save();
    return true;
}

std::vector<Ipv4> Addresses() {
    Record r;
    return r.OwnedBy(MachineKey());
}

bool Owns(Ipv4 address) {
    Record r;
    auto owner = r.Owner(address);
    return owner && *owner == MachineKey();
}

std::optional<Ipv4> SourceFor(Ipv4 destination) {
    Record r;
    return PickSource(r.OwnedBy(MachineKey()), destination);
}

int BindTarget(Ipv4 address, Ipv4& loopback) {
    Record r;
    std::string me = MachineKey();
    std::optional<Ipv4> target;
    if (IsLoopbackRange(address)) {
        target = r.Loopback(OwnLoopbackKey(me));
    } else if (address == 0) {
        auto owned = r.OwnedBy(me);
        target = owned.empty() ? r.Loopback(OwnLoopbackKey(me)) : r.Loopback(ToText(owned.back()));
    } else {
        auto owner = r.Owner(address);
        if (!owner || *owner != me)
            return WSAEADDRNOTAVAIL;
        target = r.Loopback(ToText(address));
    }
    if (!target)
        return WSAENOBUFS;
    loopback = *target;
    return 0;
}

int ConnectTarget(Ipv4 destination, Route& route) {
    if (destination == 0)
        return WSAEADDRNOTAVAIL;
    Record r;
    std::string me = MachineKey();
    if (IsLoopbackRange(destination)) {
        auto own = r.Loopback(OwnLoopbackKey(me));
        if (!own)
            return WSAENOBUFS;
        route.destination = *own;
        route.source = *own;
        return 0;
    }
    auto source = PickSource(r.OwnedBy(me), destination);
    if (!source)
        return WSAENETUNREACH;
    if (!r.Owner(destination))
        return WSAEHOSTUNREACH;
    auto dest = r.Loopback(ToText(destination));
    auto src = r.Loopback(ToText(*source));
    if (!dest || !src)
        return WSAENOBUFS;
    route.destination = *dest;
    route.source = *src;
    return 0;
}

std::optional<Ipv4> FromLoopback(Ipv4 loopback) {
    Record r;
    auto base = r.Base(false);
    if (!base || (loopback & 0xFFFFFF00u) != *base)
        return std::nullopt;
    int slot = static_cast<int>(loopback & 0xFF);
    for (auto& [key, value] : r.Data()["slots"].items())
        if (value.is_number_integer() && value.get<int>() == slot) {
            if (key.rfind("machine:", 0) == 0)
                return LOCALHOST;
            return FromText(key);
        }
    return std::nullopt;
}

std::string ToText(Ipv4 a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::optional<Ipv4> FromText(const std::string& text) {
    Ipv4 value = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
            return std::nullopt;
        unsigned n = 0;
        size_t digits = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            n = n * 10 + static_cast<unsigned>(text[pos++] - '0');
            if (++digits > 3 || n > 255)
                return std::nullopt;
        }
        value = (value << 8) | n;
        if (part < 3) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
    }
    if (pos != text.size())
        return std::nullopt;
    return value;
}

int WinsockErrorFromErrno(int error) {
    switch (error) {
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAENOTSOCK;
    case EACCES:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ECANCELED:
        return ERROR_OPERATION_ABORTED;
    default:
        return error;
    }
}

const std::error_category& WinsockCategory() {
    static const WinsockErrorCategory category;
    return category;
}

} // namespace platform::air
