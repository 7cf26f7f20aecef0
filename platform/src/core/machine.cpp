// The machine a process is: its root folder (RELOCRA_MACHINE), its facts from machine.json and the
// folders derived from them. State: the current machine, loaded once per process.
#include "platform/machine.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "kernel/fault_stack.h"
#include "platform/text.h"

namespace platform {

nlohmann::json DefaultFacts() {
    return {
        {"computerName", "DESKTOP-RELOCRA"},
        {"userName", "User"},
        {"userSid", "S-1-5-21-1004336348-1177238915-682003330-1001"},
        {"ansiCodePage", 1252},
        {"os",
         {{"major", 10},
          {"minor", 0},
          {"build", 19045},
          {"productType", 1},
          {"productName", "Windows 10 Pro"},
          {"editionId", "Professional"}}},
        {"timeZone", {{"bias", 0}, {"name", "UTC"}}},
        {"smbios",
         {{"manufacturer", "Quarion"},
          {"productName", "Relocra Reference PC"},
          {"serialNumber", "RLC0000000001"},
          {"biosVersion", "1.00"}}},
        {"drives", nlohmann::json::array({{{"letter", "C"}, {"type", "fixed"}}})},
        {"wifi", {{"vendor", "Intel"}, {"mac", "00:11:22:33:44:55"}, {"supports5GHz", true}}},
        {"processes", nlohmann::json::array()},
        {"services", nlohmann::json::array()},
        {"signatures", nlohmann::json::object()},
        {"hostProgram", "C:\\Program Files\\Quarion\\Relocra\\Relocra.exe"},
    };
}

namespace {

std::filesystem::path EnsureDefaultMachine() {
    std::filesystem::path root = Machine::DefaultRoot();
    std::error_code ec;
    if (!std::filesystem::exists(root / "machine.json", ec)) {
        std::filesystem::create_directories(root / "drives" / "C", ec);
        std::ofstream out(root / "machine.json");
        out << DefaultFacts().dump(2);
    }
    return root;
}

} // namespace

std::filesystem::path Machine::DefaultRoot() {
    const char* home = std::getenv("HOME");
    if (home && *home && access(home, W_OK) == 0)
        return std::filesystem::path(home) / ".relocra" / "machine";
    return std::filesystem::temp_directory_path() / ("relocra-machine-" + std::to_string(getuid()));
}

Machine& Machine::Current() {
    // Paths, the registry and the machine's facts pass here: a thread's first call may be one of them.
    kernel::CoverThread();
    static Machine* machine = [] {
        auto* m = new Machine();
        const char* env = std::getenv("RELOCRA_MACHINE");
        m->Load(env && *env ? std::filesystem::path(env) : EnsureDefaultMachine());
        return m;
    }();
    return *machine;
}

void Machine::Use(const std::filesystem::path& root) {
    Current().Load(root);
}

void Machine::Reload() {
    Load(Root());
}

void Machine::Load(const std::filesystem::path& root) {
    nlohmann::json facts = DefaultFacts();
    std::ifstream in(root / "machine.json");
    if (in) {
        // A damaged machine.json leaves the defaults in place rather than ending the process.
        nlohmann::json loaded = nlohmann::json::parse(in, nullptr, false);
        if (loaded.is_object())
            facts.merge_patch(loaded);
    }
    locking::WriterLock lock(mutex_);
    root_ = root;
    drives_ = (root / "drives").native();
    normalDrives_ = (root / "drives").lexically_normal().native();
    while (normalDrives_.size() > 1 && normalDrives_.back() == '/')
        normalDrives_.pop_back();
    facts_ = std::move(facts);
    loads_.fetch_add(1, std::memory_order_release);
}

struct Machine::DrivesCopy {
    uint64_t load = ~0ull;
    std::string asJoined, normal;
};

const Machine::DrivesCopy& Machine::ThreadDrives() const {
    thread_local DrivesCopy copy;
    const uint64_t load = loads_.load(std::memory_order_acquire);
    if (copy.load != load) {
        locking::ReaderLock lock(mutex_);
        copy.asJoined = drives_;
        copy.normal = normalDrives_;
        copy.load = load;
    }
    return copy;
}

const std::string& Machine::DrivesRootText() const {
    return ThreadDrives().asJoined;
}

const std::string& Machine::NormalDrivesRootText() const {
    return ThreadDrives().normal;
}

std::filesystem::path Machine::Root() const {
    locking::ReaderLock lock(mutex_);
    return root_;
}

nlohmann::json Machine::Facts() const {
    locking::ReaderLock lock(mutex_);
    return facts_;
}

std::wstring Machine::WideFact(const std::string& pointer, const std::wstring& fallback) const {
    std::string value = Fact<std::string>(pointer, std::string());
    return value.empty() ? fallback : Utf8ToWide(value);
}

std::wstring Machine::ComputerName() const {
    return WideFact("/computerName");
}
std::wstring Machine::UserName() const {
    return WideFact("/userName");
}
std::wstring Machine::UserSid() const {
    return WideFact("/userSid");
}
UINT Machine::AnsiCodePage() const {
    return Fact<UINT>("/ansiCodePage", 1252);
}
std::wstring Machine::HostProgramPath() const {
    return WideFact("/hostProgram");
}
LONG Machine::TimeZoneBias() const {
    return Fact<LONG>("/timeZone/bias", 0);
}

std::wstring Machine::InstallDir() const {
    std::wstring host = HostProgramPath();
    auto slash = host.find_last_of(L"\\/");
    return slash == std::wstring::npos ? host : host.substr(0, slash);
}

} // namespace platform
