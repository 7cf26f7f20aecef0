// Builds simulated machines: a folder with machine.json, the drives with the usual Windows folders, a
// registry, and the product's config\ installed beside the host program. The host builds its sample PCs
// with it, the tests their machines.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "minwindef.h"

namespace platform::machines {

// A new empty folder in parent, named prefix-XXXXXX.
std::filesystem::path MakeTempDirIn(const std::filesystem::path& parent, const std::string& prefix);

// Where the product's files that a machine installs come from: nothing is taken from a build or a
// checkout unless named here.
struct ProductFiles {
    std::filesystem::path config; // config\ as it ships, its enciphered files as plain NAME.dat.xml
    std::filesystem::path made;   // what the build makes from it and lays over it (the integrity list)
    std::filesystem::path sealed; // the enciphered files under the default key, NAME.dat
    std::filesystem::path tools;  // the folder of relocra_datseal, which enciphers under a machine's own key
    // The layout of a folder of sample files: config, config-made and config-sealed in it.
    static ProductFiles In(const std::filesystem::path& folder, const std::filesystem::path& tools);
};

class MachineBuilder {
  public:
    MachineBuilder();

    MachineBuilder& ComputerName(const std::wstring& name);
    MachineBuilder& User(const std::wstring& name, const std::wstring& sid = L"");
    MachineBuilder& CodePage(UINT codePage);
    MachineBuilder& HostProgram(const std::wstring& windowsPath);
    MachineBuilder& Drive(char letter, const std::string& type = "fixed");
    // The bus a drive's storage query reports (7 USB); the drive is added as fixed when missing. Or a
    // storage query of the drive that fails with this error.
    MachineBuilder& DriveBusType(char letter, int busType);
    MachineBuilder& DriveStorageQueryFails(char letter, DWORD error = 1 /* ERROR_INVALID_FUNCTION */);
    // The free bytes GetDiskFreeSpaceExW reports for a drive, or its failure with this error.
    MachineBuilder& DriveFreeBytes(char letter, unsigned long long bytes);
    MachineBuilder& DriveFreeSpaceFails(char letter, DWORD error = 21 /* ERROR_NOT_READY */);
    // Whether WinINet's online test finds a route to the Internet (it does by default).
    MachineBuilder& Online(bool online);
    // An environment variable of the user's session; nullopt leaves it unset.
    MachineBuilder& Environment(const std::wstring& name, const std::optional<std::wstring>& value);
    // Any other fact, by JSON pointer ("/os/build").
    MachineBuilder& Fact(const std::string& pointer, nlohmann::json value);
    MachineBuilder& WithoutConfig();
    // A machine whose user profile lacks this folder (for example L"Downloads").
    MachineBuilder& WithoutUserFolder(const std::wstring& name);

    // Firmware and device facts, as the maker's hardware library reports them. An empty text removes
    // the fact. SMBIOS fields: "sku", "productName", "oemProductName", "manufacturer", "family",
    // "biosVersion", "secondarySku", "serialNumber".
    MachineBuilder& SmBios(const std::string& field, const std::wstring& value);
    MachineBuilder& OemStrings(const std::vector<std::wstring>& strings);
    MachineBuilder& WithoutSmBios();
    MachineBuilder& SystemDpi(int dpi);
    MachineBuilder& AudioCard(const std::wstring& name, const std::wstring& driverVersion);
    MachineBuilder& FingerprintReader(const std::wstring& hardwareId);
    // vendor: "Intel", "Realtek", "Qualcomm" or another name (an unknown vendor).
    MachineBuilder& WifiCard(const std::string& vendor, const std::wstring& displayName = L"",
                             const std::wstring& driverVersion = L"");
    MachineBuilder& WithoutWifiCard();
    MachineBuilder& PciHardwareIds(const std::vector<std::wstring>& ids);
    MachineBuilder& BluetoothDriver(const std::wstring& version);
    // The Windows build as the registry's CurrentVersion key shows it; no ubr leaves "UBR" out.
    MachineBuilder& OsBuild(DWORD build, std::optional<DWORD> ubr, const std::wstring& branch = L"");
    // The console user's locale ("Control Panel\International") and home location ("...\Geo");
    // an empty text leaves the value out.
    MachineBuilder& Locale(const std::wstring& localeName, const std::wstring& geoName);
    // The system's default locale (GetSystemDefaultLocaleName).
    MachineBuilder& SystemLocale(const std::wstring& localeName);
    // An active display (the first call replaces the default single display); WithoutDisplays leaves
    // the machine with none.
    MachineBuilder& Display(DWORD adapterLow, LONG adapterHigh, UINT32 sourceId, UINT32 targetId);
    MachineBuilder& WithoutDisplays();
    // The preinstalled image's version file, C:\Recovery\OEM\version.txt, byte for byte.
    MachineBuilder& OemVersionFile(const std::string& bytes);
    // Registry contents of the new machine. path starts with HKLM, HKCU (the builder's user), HKU or
    // their long names; data of string types is given as text and stored with its terminator.
    MachineBuilder& RegKey(const std::wstring& path);
    MachineBuilder& RegString(const std::wstring& path, const std::wstring& name, const std::wstring& value,
                              DWORD type = 1 /* REG_SZ */);
    MachineBuilder& RegDword(const std::wstring& path, const std::wstring& name, DWORD value);
    MachineBuilder& RegQword(const std::wstring& path, const std::wstring& name, uint64_t value);
    MachineBuilder& RegBinary(const std::wstring& path, const std::wstring& name, const std::string& bytes,
                              DWORD type = 3 /* REG_BINARY */);
    // The desktop as the shell's wallpaper object shows it (fields of <machine>/desktop.json:
    // "wallpaper", "slideshow" (folders), "shuffle", "interval", "position", "background", "enabled",
    // "remoteSession"); fields not given keep their defaults.
    MachineBuilder& Desktop(const nlohmann::json& desktop);
    // An installed program as Windows lists it: an uninstall entry (sub-key keyName) with its display
    // name and, when not empty, its icon, in the 64-bit or the 32-bit (WOW6432Node) machine view or
    // in the user's own uninstall key; and a Windows Installer product under HKCR\Installer\Products.
    enum class UninstallView { Machine64, Machine32, User };
    MachineBuilder& UninstallEntry(UninstallView view, const std::wstring& keyName,
                                   const std::wstring& displayName, const std::wstring& displayIcon = L"");
    MachineBuilder& InstallerProduct(const std::wstring& keyName, const std::wstring& productName,
                                     const std::wstring& productIcon = L"");
    // Build into this folder instead of a new temporary one.
    MachineBuilder& At(const std::filesystem::path& root);
    // Build into a new temporary folder on a disk rather than in memory: a disk's file system gives a
    // freed inode number to the next file made, which tmpfs never does. Where that is, the folder maker
    // given to MakeEveryMachineIn decides.
    MachineBuilder& OnDisk();
    // The product files installed beside the host program (by default those of InstallInEveryMachine).
    // A machine without them has no config\.
    MachineBuilder& Product(const ProductFiles& files);

    // Writes the machine and returns its root.
    std::filesystem::path Build();
    // Builds it and makes it this process's machine (RELOCRA_MACHINE too, for child processes).
    std::filesystem::path Use();

    const nlohmann::json& Facts() const { return facts_; }

  private:
    nlohmann::json facts_;
    std::filesystem::path root_;
    ProductFiles product_;
    bool onDisk_ = false;
    bool withConfig_ = true;
    std::vector<std::wstring> missingUserFolders_;
    std::optional<std::string> oemVersionFile_;
    std::optional<nlohmann::json> desktop_;
    struct RegSeed {
        std::wstring path;
        std::wstring name;
        DWORD type;
        std::string data;
        bool keyOnly;
    };
    std::vector<RegSeed> registry_;
    bool displaysNamed_ = false;

    void FactSeeds(std::vector<RegSeed>& seeds) const;
    std::wstring StoredPath(const std::wstring& path) const;
    void SeedRegistry(const std::filesystem::path& root, const std::vector<RegSeed>& seeds) const;
};

// Certificates (PEM) that every machine this process builds afterwards trusts, asked for when one is
// built; the test kit has every test machine trust its test CA this way.
void TrustInEveryMachine(std::function<std::string()> roots);

// The product files of every machine this process builds afterwards, unless the builder is given its
// own; the test kit has every test machine install the build's this way.
void InstallInEveryMachine(ProductFiles files);
// Makes the new folder of every machine built afterwards without a folder of its own (At); by default
// one in the system's temporary folder. The test kit keeps its machines in memory this way.
void MakeEveryMachineIn(std::function<std::filesystem::path(bool onDisk)> newFolder);

// Fixture files on the Linux side of a machine: written whole (parent folders made), read whole.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
std::string ReadBytes(const std::filesystem::path& path);

} // namespace platform::machines
