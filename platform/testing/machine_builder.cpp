// Test machines (stand-in for a Windows PC's disk, registry, facts and root store). State: none beyond the
// folders it writes.
#include "machine_builder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "test_tls.h"
#include "winreg.h"

namespace platform::testing {

std::filesystem::path MakeTempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path SourceDir() {
    return RELOCRA_SOURCE_DIR;
}

MachineBuilder::MachineBuilder() : facts_(DefaultFacts()) {
    // The route service's five regional endpoints point at a closed loopback port unless a test
    // scripts its own servers: no test may reach outside the machine.
    facts_["endpoints"]["routeService"] = {"nrs-global.localhost:9", "nrs-cn.localhost:9",
                                           "nrs-asia.localhost:9", "nrs-ru.localhost:9",
                                           "nrs-eu.localhost:9"};
}

MachineBuilder& MachineBuilder::ComputerName(const std::wstring& name) {
    facts_["computerName"] = WideToUtf8(name);
    return *this;
}

MachineBuilder& MachineBuilder::User(const std::wstring& name, const std::wstring& sid) {
    facts_["userName"] = WideToUtf8(name);
    if (!sid.empty())
        facts_["userSid"] = WideToUtf8(sid);
    return *this;
}

MachineBuilder& MachineBuilder::CodePage(UINT codePage) {
    facts_["ansiCodePage"] = codePage;
    return *this;
}

MachineBuilder& MachineBuilder::HostProgram(const std::wstring& windowsPath) {
    facts_["hostProgram"] = WideToUtf8(windowsPath);
    return *this;
}

MachineBuilder& MachineBuilder::Drive(char letter, const std::string& type) {
    std::string l(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    auto& drives = facts_["drives"];
    for (auto& d : drives)
        if (d.value("letter", "") == l) {
            d["type"] = type;
            return *this;
        }
    drives.push_back({{"letter", l}, {"type", type}});
    return *this;
}

MachineBuilder& MachineBuilder::Fact(const std::string& pointer, nlohmann::json value) {
    facts_[nlohmann::json::json_pointer(pointer)] = std::move(value);
    return *this;
}

MachineBuilder& MachineBuilder::WithoutConfig() {
    withConfig_ = false;
    return *this;
}

MachineBuilder& MachineBuilder::RegKey(const std::wstring& path) {
    registry_.push_back({path, L"", REG_NONE, {}, true});
    return *this;
}

MachineBuilder& MachineBuilder::RegString(const std::wstring& path, const std::wstring& name,
                                          const std::wstring& value, DWORD type) {
    std::wstring withNul = value;
    withNul.push_back(L'\0');
    registry_.push_back({path, name, type, ToUtf16LE(withNul), false});
    return *this;
}

MachineBuilder& MachineBuilder::RegDword(const std::wstring& path, const std::wstring& name, DWORD value) {
    registry_.push_back(
        {path, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4), false});
    return *this;
}

MachineBuilder& MachineBuilder::RegQword(const std::wstring& path, const std::wstring& name, uint64_t value) {
    registry_.push_back(
        {path, name, REG_QWORD, std::string(reinterpret_cast<const char*>(&value), 8), false});
    return *this;
}

MachineBuilder& MachineBuilder::RegBinary(const std::wstring& path, const std::wstring& name,
                                          const std::string& bytes, DWORD type) {
    registry_.push_back({path, name, type, bytes, false});
    return *this;
}

MachineBuilder& MachineBuilder::At(const std::filesystem::path& root) {
    root_ = root;
    return *this;
}

namespace {
// The product ships its enciphered configuration files (.dat); the repository keeps them as plain
// NAME.dat.xml. The base library's tool enciphers the installed copies under this machine's key.
void SealConfig(const std::filesystem::path& root, const std::filesystem::path& config) {
    bool any = false;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(config, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        any = any || (name.size() > 8 && name.compare(name.size() - 8, 8, ".dat.xml") == 0);
    }
    const char* bin = std::getenv("RELOCRA_BIN_DIR");
    if (!any || bin == nullptr)
        return;
    std::filesystem::path tool = std::filesystem::path(bin) / "relocra_datseal";
    if (!std::filesystem::exists(tool, ec))
        return;
    std::vector<std::string> args = {tool.string(), "--machine", root.string(), "seal-tree", config.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("enciphering the configuration files failed");
}
} // namespace

std::filesystem::path MachineBuilder::Build() {
    std::filesystem::path root = root_.empty() ? MakeTempDir("relocra-machine") : root_;
    std::filesystem::create_directories(root / "logs");
    std::filesystem::create_directories(root / "telemetry");
    for (auto& d : facts_["drives"])
        std::filesystem::create_directories(root / "drives" / d.value("letter", "C"));
    {
        std::ofstream out(root / "machine.json");
        out << facts_.dump(2);
    }
    // The machine trusts the test CA, as a PC trusts the roots of its store.
    std::filesystem::create_directories(root / "trust");
    {
        std::ofstream out(root / "trust" / "roots.pem", std::ios::binary);
        out << TestCa::Shared().CertPem();
    }

    // The folders every Windows installation has, on drive C.
    auto onC = [&](const std::wstring& winPath) {
        std::filesystem::path p = root / "drives" / "C";
        std::wstring rest = winPath.substr(3);
        size_t start = 0;
        while (start <= rest.size()) {
            size_t end = rest.find(L'\\', start);
            if (end == std::wstring::npos)
                end = rest.size();
            if (end > start)
                p /= ComponentToLinux(rest.substr(start, end - start));
            start = end + 1;
        }
        std::filesystem::create_directories(p);
        return p;
    };
    std::wstring sid = Utf8ToWide(facts_.value("userSid", ""));
    for (const auto& seed : registry_) {
        std::wstring path = seed.path;
        auto head = path.substr(0, path.find(L'\\'));
        std::wstring rest = head.size() < path.size() ? path.substr(head.size()) : std::wstring();
        if (EqualsNoCase(head, L"HKCU") || EqualsNoCase(head, L"HKEY_CURRENT_USER"))
            path = L"HKEY_USERS\\" + sid + rest;
        else if (EqualsNoCase(head, L"HKCR") || EqualsNoCase(head, L"HKEY_CLASSES_ROOT"))
            path = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes" + rest;
        if (!registry::Seed(root.c_str(), path.c_str(), seed.name.c_str(), seed.type, seed.data.data(),
                            seed.data.size(), seed.keyOnly))
            throw std::runtime_error("cannot seed the registry");
    }

    std::wstring user = Utf8ToWide(facts_.value("userName", "User"));
    for (const wchar_t* dir : {L"C:\\Windows\\System32", L"C:\\Windows\\SysWOW64", L"C:\\Windows\\Temp",
                               L"C:\\ProgramData", L"C:\\Program Files", L"C:\\Program Files (x86)",
                               L"C:\\Users\\Public\\Desktop", L"C:\\Users\\Public\\Documents"})
        onC(dir);
    for (const wchar_t* sub :
         {L"Desktop", L"Documents", L"Downloads", L"Pictures", L"Music", L"Videos", L"Favorites",
          L"AppData\\Roaming", L"AppData\\Local", L"AppData\\LocalLow", L"AppData\\Local\\Temp"})
        onC(L"C:\\Users\\" + user + L"\\" + sub);

    std::wstring host = Utf8ToWide(facts_.value("hostProgram", ""));
    auto slash = host.find_last_of(L'\\');
    if (host.size() > 3 && (host[0] == L'C' || host[0] == L'c') && slash != std::wstring::npos && slash > 2) {
        std::filesystem::path install = onC(host.substr(0, slash));
        std::filesystem::path config = SourceDir() / "config";
        if (withConfig_ && std::filesystem::is_directory(config)) {
            std::filesystem::copy(config, install / "config",
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
            SealConfig(root, install / "config");
        }
    }
    return root;
}

std::filesystem::path MachineBuilder::Use() {
    std::filesystem::path root = Build();
    setenv("RELOCRA_MACHINE", root.c_str(), 1);
    Machine::Use(root);
    return root;
}

ScopedMachine::ScopedMachine(MachineBuilder builder) : root_(builder.Use()) {}

ScopedMachine::~ScopedMachine() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path ScopedMachine::Map(const std::wstring& windowsPath) const {
    return platform::MapPath(windowsPath).value_or(std::filesystem::path());
}

} // namespace platform::testing
