// Simulated machines: machine.json facts, drives, registry seeds, the OEM version file, the root store and
// the product's installed config\ folder. State: only the builder's own settings until Build writes them.
#include "platform/machine_builder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winreg.h"

namespace platform::machines {

std::filesystem::path MakeTempDirIn(const std::filesystem::path& parent, const std::string& prefix) {
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder in " + parent.string());
    return pattern;
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::filesystem::path& path) {
    // Whole, in one pass of the buffer: the tests read logs many times a second, and a sanitized build
    // pays dearly for one character at a time.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

namespace {
std::function<std::string()>& EveryMachinesRoots() {
    static std::function<std::string()> roots;
    return roots;
}
ProductFiles& EveryMachinesProduct() {
    static ProductFiles files;
    return files;
}
std::function<std::filesystem::path(bool)>& EveryMachinesFolder() {
    static std::function<std::filesystem::path(bool)> folder;
    return folder;
}
} // namespace

void TrustInEveryMachine(std::function<std::string()> roots) {
    EveryMachinesRoots() = std::move(roots);
}

void InstallInEveryMachine(ProductFiles files) {
    EveryMachinesProduct() = std::move(files);
}

void MakeEveryMachineIn(std::function<std::filesystem::path(bool onDisk)> newFolder) {
    EveryMachinesFolder() = std::move(newFolder);
}

MachineBuilder::MachineBuilder() : facts_(DefaultFacts()), product_(EveryMachinesProduct()) {
    // What a current Windows 10 installation shows besides the platform's own defaults.
    facts_["os"]["ubr"] = 3803;
    facts_["os"]["buildBranch"] = "vb_release";
    facts_["os"]["releaseId"] = "2009";
    facts_["locale"] = {{"localeName", "en-US"}, {"geoName", "US"}};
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

MachineBuilder& MachineBuilder::DriveBusType(char letter, int busType) {
    Drive(letter, "fixed");
    std::string l(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    for (auto& d : facts_["drives"])
        if (d.value("letter", "") == l)
            d["busType"] = busType;
    return *this;
}

MachineBuilder& MachineBuilder::DriveFreeBytes(char letter, unsigned long long bytes) {
    Drive(letter, "fixed");
    std::string l(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    for (auto& d : facts_["drives"])
        if (d.value("letter", "") == l)
            d["freeBytes"] = bytes;
    return *this;
}

MachineBuilder& MachineBuilder::DriveFreeSpaceFails(char letter, DWORD error) {
    Drive(letter, "fixed");
    std::string l(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    for (auto& d : facts_["drives"])
        if (d.value("letter", "") == l)
            d["freeSpaceError"] = static_cast<unsigned>(error);
    return *this;
}

MachineBuilder& MachineBuilder::Online(bool online) {
    facts_["internet"]["online"] = online;
    return *this;
}

MachineBuilder& MachineBuilder::DriveStorageQueryFails(char letter, DWORD error) {
    std::string l(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    bool found = false;
    for (auto& d : facts_["drives"])
        found = found || d.value("letter", "") == l;
    if (!found)
        Drive(letter, "fixed");
    for (auto& d : facts_["drives"])
        if (d.value("letter", "") == l)
            d["storageQueryError"] = error;
    return *this;
}

MachineBuilder& MachineBuilder::Environment(const std::wstring& name,
                                            const std::optional<std::wstring>& value) {
    // false, not null: machine.json is merged over the defaults, and a merge drops null members.
    facts_["environment"][WideToUtf8(name)] =
        value ? nlohmann::json(WideToUtf8(*value)) : nlohmann::json(false);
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

MachineBuilder& MachineBuilder::WithoutUserFolder(const std::wstring& name) {
    missingUserFolders_.push_back(name);
    return *this;
}

MachineBuilder& MachineBuilder::SmBios(const std::string& field, const std::wstring& value) {
    auto pointer = nlohmann::json::json_pointer("/smbios/" + field);
    // A null fact removes the platform's default of the same name.
    if (value.empty())
        facts_[pointer] = nullptr;
    else
        facts_[pointer] = WideToUtf8(value);
    return *this;
}

MachineBuilder& MachineBuilder::OemStrings(const std::vector<std::wstring>& strings) {
    auto list = nlohmann::json::array();
    for (const auto& s : strings)
        list.push_back(WideToUtf8(s));
    facts_["smbios"]["oemStrings"] = list;
    return *this;
}

MachineBuilder& MachineBuilder::WithoutSmBios() {
    facts_["smbios"]["available"] = false;
    return *this;
}

MachineBuilder& MachineBuilder::SystemDpi(int dpi) {
    facts_["hardware"]["dpi"] = dpi;
    return *this;
}

MachineBuilder& MachineBuilder::AudioCard(const std::wstring& name, const std::wstring& driverVersion) {
    facts_["hardware"]["audio"] = {{"name", WideToUtf8(name)}, {"driverVersion", WideToUtf8(driverVersion)}};
    return *this;
}

MachineBuilder& MachineBuilder::FingerprintReader(const std::wstring& hardwareId) {
    facts_["hardware"]["fingerprintId"] = WideToUtf8(hardwareId);
    return *this;
}

MachineBuilder& MachineBuilder::WifiCard(const std::string& vendor, const std::wstring& displayName,
                                         const std::wstring& driverVersion) {
    auto& wifi = facts_["wifi"];
    if (!wifi.is_object())
        wifi = nlohmann::json::object();
    wifi["vendor"] = vendor;
    wifi["displayName"] = WideToUtf8(displayName);
    wifi["driverVersion"] = WideToUtf8(driverVersion);
    return *this;
}

MachineBuilder& MachineBuilder::WithoutWifiCard() {
    facts_["wifi"] = nullptr;
    return *this;
}

MachineBuilder& MachineBuilder::PciHardwareIds(const std::vector<std::wstring>& ids) {
    auto list = nlohmann::json::array();
    for (const auto& id : ids)
        list.push_back(WideToUtf8(id));
    facts_["hardware"]["pciHardwareIds"] = list;
    return *this;
}

MachineBuilder& MachineBuilder::BluetoothDriver(const std::wstring& version) {
    facts_["bluetooth"]["driverVersion"] = WideToUtf8(version);
    return *this;
}

MachineBuilder& MachineBuilder::OsBuild(DWORD build, std::optional<DWORD> ubr, const std::wstring& branch) {
    auto& os = facts_["os"];
    os["build"] = build;
    if (ubr)
        os["ubr"] = *ubr;
    else
        os["ubr"] = nullptr;
    if (branch.empty())
        os["buildBranch"] = nullptr;
    else
        os["buildBranch"] = WideToUtf8(branch);
    return *this;
}

MachineBuilder& MachineBuilder::Locale(const std::wstring& localeName, const std::wstring& geoName) {
    auto& locale = facts_["locale"];
    locale.erase("localeName");
    locale.erase("geoName");
    if (!localeName.empty())
        locale["localeName"] = WideToUtf8(localeName);
    if (!geoName.empty())
        locale["geoName"] = WideToUtf8(geoName);
    return *this;
}

MachineBuilder& MachineBuilder::SystemLocale(const std::wstring& localeName) {
    facts_["locale"]["systemLocaleName"] = WideToUtf8(localeName);
    return *this;
}

MachineBuilder& MachineBuilder::Display(DWORD adapterLow, LONG adapterHigh, UINT32 sourceId,
                                        UINT32 targetId) {
    if (!displaysNamed_)
        facts_["displays"] = nlohmann::json::array();
    displaysNamed_ = true;
    facts_["displays"].push_back({{"adapterLow", adapterLow},
                                  {"adapterHigh", adapterHigh},
                                  {"sourceId", sourceId},
                                  {"targetId", targetId}});
    return *this;
}

MachineBuilder& MachineBuilder::WithoutDisplays() {
    displaysNamed_ = true;
    facts_["displays"] = nlohmann::json::array();
    return *this;
}

MachineBuilder& MachineBuilder::OemVersionFile(const std::string& bytes) {
    oemVersionFile_ = bytes;
    return *this;
}

MachineBuilder& MachineBuilder::Desktop(const nlohmann::json& desktop) {
    desktop_ = desktop;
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

MachineBuilder& MachineBuilder::UninstallEntry(UninstallView view, const std::wstring& keyName,
                                               const std::wstring& displayName,
                                               const std::wstring& displayIcon) {
    std::wstring base = view == UninstallView::Machine32 ? L"HKLM\\SOFTWARE\\WOW6432Node"
                        : view == UninstallView::User    ? L"HKCU\\SOFTWARE"
                                                         : L"HKLM\\SOFTWARE";
    std::wstring key = base + L"\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + keyName;
    RegString(key, L"DisplayName", displayName);
    if (!displayIcon.empty())
        RegString(key, L"DisplayIcon", displayIcon);
    return *this;
}

MachineBuilder& MachineBuilder::InstallerProduct(const std::wstring& keyName, const std::wstring& productName,
                                                 const std::wstring& productIcon) {
    std::wstring key = L"HKCR\\Installer\\Products\\" + keyName;
    RegString(key, L"ProductName", productName);
    if (!productIcon.empty())
        RegString(key, L"ProductIcon", productIcon);
    return *this;
}

MachineBuilder& MachineBuilder::At(const std::filesystem::path& root) {
    root_ = root;
    return *this;
}

MachineBuilder& MachineBuilder::OnDisk() {
    onDisk_ = true;
    return *this;
}

MachineBuilder& MachineBuilder::Product(const ProductFiles& files) {
    product_ = files;
    return *this;
}

namespace {
bool IsPlainDat(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    return name.size() > 8 && name.compare(name.size() - 8, 8, ".dat.xml") == 0;
}

void RunSealTool(const std::filesystem::path& root, const std::filesystem::path& config,
                 const std::filesystem::path& tools) {
    std::filesystem::path tool = tools / "relocra_datseal";
    std::vector<std::string> args = {tool.string(), "--machine", root.string(), "seal-tree", config.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("enciphering the configuration files failed: " + tool.string());
}

// The product ships its enciphered configuration files (.dat); the repository keeps them as plain
// NAME.dat.xml. Under the default key the build has enciphered them once (config-sealed/); a machine
// with a key of its own has its copies enciphered by the base library's tool.
void SealConfig(const std::filesystem::path& root, const std::filesystem::path& config, bool ownKey,
                const ProductFiles& product) {
    std::vector<std::filesystem::path> plain;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config))
        if (entry.is_regular_file() && IsPlainDat(entry.path()))
            plain.push_back(entry.path());
    if (plain.empty())
        return;
    if (ownKey) {
        RunSealTool(root, config, product.tools);
        return;
    }
    const std::filesystem::path& sealed = product.sealed;
    for (const auto& file : plain) {
        std::filesystem::path dat = file;
        dat.replace_extension(); // NAME.dat.xml -> NAME.dat
        std::filesystem::path made = sealed / std::filesystem::relative(dat, config);
        if (!std::filesystem::is_regular_file(made))
            throw std::runtime_error("the enciphered configuration is missing: " + made.string());
        std::filesystem::copy_file(made, dat, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(file);
    }
}
} // namespace

ProductFiles ProductFiles::In(const std::filesystem::path& folder, const std::filesystem::path& tools) {
    return {folder / "config", folder / "config-made", folder / "config-sealed", tools};
}

std::filesystem::path MachineBuilder::Build() {
    std::filesystem::path root = root_;
    if (root.empty()) {
        const auto& newFolder = EveryMachinesFolder();
        root = newFolder ? newFolder(onDisk_)
                         : MakeTempDirIn(std::filesystem::temp_directory_path(), "relocra-machine");
    }
    std::filesystem::create_directories(root / "logs");
    std::filesystem::create_directories(root / "telemetry");
    for (auto& d : facts_["drives"])
        std::filesystem::create_directories(root / "drives" / d.value("letter", "C"));
    {
        std::ofstream out(root / "machine.json");
        out << facts_.dump(2);
    }
    // The roots of the machine's store, as a PC trusts them.
    std::filesystem::create_directories(root / "trust");
    {
        std::ofstream out(root / "trust" / "roots.pem", std::ios::binary);
        if (const auto& roots = EveryMachinesRoots())
            out << roots();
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
    std::vector<RegSeed> seeds;
    FactSeeds(seeds);
    seeds.insert(seeds.end(), registry_.begin(), registry_.end());
    SeedRegistry(root, seeds);
    if (oemVersionFile_)
        WriteBytes(onC(L"C:\\Recovery\\OEM") / "version.txt", *oemVersionFile_);
    if (desktop_)
        WriteBytes(root / "desktop.json", desktop_->dump(2));

    std::wstring user = Utf8ToWide(facts_.value("userName", "User"));
    for (const wchar_t* dir : {L"C:\\Windows\\System32", L"C:\\Windows\\SysWOW64", L"C:\\Windows\\Temp",
                               L"C:\\ProgramData", L"C:\\Program Files", L"C:\\Program Files (x86)",
                               L"C:\\Users\\Public\\Desktop", L"C:\\Users\\Public\\Documents"})
        onC(dir);
    for (const wchar_t* sub :
         {L"Desktop", L"Documents", L"Downloads", L"Pictures", L"Music", L"Videos", L"Favorites",
          L"AppData\\Roaming", L"AppData\\Local", L"AppData\\LocalLow", L"AppData\\Local\\Temp"})
        if (std::find(missingUserFolders_.begin(), missingUserFolders_.end(), sub) ==
            missingUserFolders_.end())
            onC(L"C:\\Users\\" + user + L"\\" + sub);

    std::wstring host = Utf8ToWide(facts_.value("hostProgram", ""));
    auto slash = host.find_last_of(L'\\');
    if (host.size() > 3 && (host[0] == L'C' || host[0] == L'c') && slash != std::wstring::npos && slash > 2) {
        std::filesystem::path install = onC(host.substr(0, slash));
        const std::filesystem::path& config = product_.config;
        if (withConfig_ && !config.empty() && std::filesystem::is_directory(config)) {
            std::filesystem::copy(config, install / "config",
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
            // What the build makes from the shipped files (the integrity list) goes in beside them.
            const std::filesystem::path& generated = product_.made;
            if (!generated.empty() && std::filesystem::is_directory(generated))
                std::filesystem::copy(generated, install / "config",
                                      std::filesystem::copy_options::recursive |
                                          std::filesystem::copy_options::overwrite_existing);
            SealConfig(root, install / "config",
                       facts_.contains(nlohmann::json::json_pointer("/bedrock/containerKey")), product_);
        }
    }
    return root;
}

// The hive names a seed may use, as the registry's own two hives spell them.
std::wstring MachineBuilder::StoredPath(const std::wstring& path) const {
    std::wstring sid = Utf8ToWide(facts_.value("userSid", ""));
    auto head = path.substr(0, path.find(L'\\'));
    std::wstring rest = head.size() < path.size() ? path.substr(head.size()) : std::wstring();
    if (EqualsNoCase(head, L"HKCU") || EqualsNoCase(head, L"HKEY_CURRENT_USER"))
        return L"HKEY_USERS\\" + sid + rest;
    if (EqualsNoCase(head, L"HKCR") || EqualsNoCase(head, L"HKEY_CLASSES_ROOT"))
        return L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes" + rest;
    return path;
}

// Every seed in one transaction: a commit per value made the registry most of a machine's cost.
void MachineBuilder::SeedRegistry(const std::filesystem::path& root,
                                  const std::vector<RegSeed>& seeds) const {
    std::vector<std::wstring> paths;
    paths.reserve(seeds.size());
    for (const auto& seed : seeds)
        paths.push_back(StoredPath(seed.path));
    std::vector<registry::SeedEntry> entries;
    entries.reserve(seeds.size());
    for (size_t i = 0; i < seeds.size(); ++i)
        entries.push_back({paths[i].c_str(), seeds[i].name.c_str(), seeds[i].type, seeds[i].data.data(),
                           seeds[i].data.size(), seeds[i].keyOnly});
    if (!registry::SeedAll(root.c_str(), entries.data(), entries.size()))
        throw std::runtime_error("cannot seed the registry");
}

// The values Windows itself keeps about the installation, the firmware and the user's locale, from
// the facts; explicit seeds come after them and win.
void MachineBuilder::FactSeeds(std::vector<RegSeed>& seeds) const {
    auto text = [&](const char* pointer) {
        auto ptr = nlohmann::json::json_pointer(pointer);
        if (!facts_.contains(ptr))
            return std::wstring();
        const auto& v = facts_.at(ptr);
        if (v.is_string())
            return Utf8ToWide(v.get<std::string>());
        if (v.is_number_integer())
            return std::to_wstring(v.get<int64_t>());
        return std::wstring();
    };
    auto string = [&](const std::wstring& key, const std::wstring& name, const char* pointer) {
        std::wstring value = text(pointer);
        if (value.empty())
            return;
        value.push_back(L'\0');
        seeds.push_back({key, name, REG_SZ, ToUtf16LE(value), false});
    };
    auto dword = [&](const std::wstring& key, const std::wstring& name, const char* pointer) {
        auto ptr = nlohmann::json::json_pointer(pointer);
        if (!facts_.contains(ptr) || !facts_.at(ptr).is_number_integer())
            return;
        DWORD value = facts_.at(ptr).get<DWORD>();
        seeds.push_back({key, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4), false});
    };
    const std::wstring cv = L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    string(cv, L"ProductName", "/os/productName");
    string(cv, L"EditionID", "/os/editionId");
    string(cv, L"CurrentBuildNumber", "/os/build");
    string(cv, L"CurrentBuild", "/os/build");
    string(cv, L"BuildBranch", "/os/buildBranch");
    string(cv, L"ReleaseId", "/os/releaseId");
    dword(cv, L"UBR", "/os/ubr");
    dword(cv, L"CurrentMajorVersionNumber", "/os/major");
    dword(cv, L"CurrentMinorVersionNumber", "/os/minor");
    const std::wstring bios = L"HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS";
    string(bios, L"BIOSVersion", "/smbios/biosVersion");
    string(bios, L"SystemManufacturer", "/smbios/manufacturer");
    string(bios, L"SystemProductName", "/smbios/productName");
    string(bios, L"SystemSKU", "/smbios/sku");
    string(bios, L"SystemFamily", "/smbios/family");
    string(L"HKCU\\Control Panel\\International", L"LocaleName", "/locale/localeName");
    string(L"HKCU\\Control Panel\\International\\Geo", L"Name", "/locale/geoName");
    // The WLAN service's key that exists wherever a Wi-Fi card is installed.
    if (facts_.contains("wifi") && facts_["wifi"].is_object())
        seeds.push_back({L"HKLM\\SYSTEM\\ControlSet001\\Services\\WlanSvc\\Parameters\\EapolKeyIpAddress",
                         L"", 0, "", true});
}

std::filesystem::path MachineBuilder::Use() {
    std::filesystem::path root = Build();
    setenv("RELOCRA_MACHINE", root.c_str(), 1);
    Machine::Use(root);
    return root;
}

} // namespace platform::machines
