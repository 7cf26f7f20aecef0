#include "SampleMachines.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <openssl/evp.h>

#include "SettingKinds.h"
#include "platform/machine_builder.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trust.h"
#include "powersetting.h"
#include "windows.h"
#include "wlanapi.h"

namespace relocra_host {

namespace {

uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t SeedOf(const std::wstring& path) {
    uint64_t hash = 0xCBF29CE484222325ull; // FNV-1a over the UTF-8 bytes
    for (unsigned char c : platform::WideToUtf8(path)) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

bool IsText(const std::wstring& path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, L".txt") == 0;
}

// A group of files in one folder: count files named stem + number + extension that share percent of
// the bytes. A folder that starts with a drive is outside the user's profile.
struct Group {
    const wchar_t* folder;
    const wchar_t* stem;
    const wchar_t* extension;
    int count;
    int percent;
};

const Group kGroups[] = {
    {L"Documents\\Berichte 2026\\Q1", L"Überblick ", L".docx", 8, 3},
    {L"Documents\\Berichte 2026\\Q2", L"Überblick ", L".docx", 8, 3},
    {L"Documents\\Projekte\\Résumé", L"Entwurf ", L".pdf", 6, 4},
    {L"Documents\\Notes", L"note ", L".txt", 30, 1},
    {L"Pictures\\Urlaub Côte d'Azur", L"IMG_", L".jpg", 24, 12},
    {L"Pictures\\旅行\\京都", L"写真 ", L".jpg", 16, 8},
    {L"Music\\Ελληνικά", L"Τραγούδι ", L".mp3", 12, 15},
    {L"Videos\\Familie", L"Geburtstag ", L".mp4", 3, 34},
    {L"Desktop", L"Einkaufsliste ", L".txt", 3, 1},
    {L"Downloads\\Installer", L"tool-", L".zip", 4, 9},
    {L"C:\\Archiv\\Steuern 2025", L"Beleg ", L".pdf", 20, 10},
};

std::wstring Profile(const std::wstring& user) {
    return L"C:\\Users\\" + user + L"\\";
}

std::wstring Number(int n) {
    std::wstring text = std::to_wstring(n);
    return text.size() < 2 ? L"0" + text : text;
}

std::filesystem::path Mapped(const std::wstring& windowsPath) {
    DWORD error = 0;
    auto path = platform::MapPath(windowsPath, &error);
    if (!path)
        throw std::runtime_error("cannot place " + platform::WideToUtf8(windowsPath) +
                                 " on the machine (error " + std::to_string(error) + ")");
    return *path;
}

void WriteSample(const SampleFile& file) {
    std::filesystem::path path = Mapped(file.path);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // No larger than the file: a machine holds many small ones, each of which would otherwise clear a
    // whole megabyte.
    std::vector<char> chunk(static_cast<size_t>(std::min<uint64_t>(1 << 20, file.size)));
    for (uint64_t offset = 0; offset < file.size && out;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), file.size - offset));
        SampleBytes(file, offset, chunk.data(), n);
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        offset += n;
    }
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A 24-bit bitmap with a colour gradient: a real picture for the wallpaper setting to carry.
std::string WallpaperBitmap() {
    const int width = 320, height = 200;
    const uint32_t rowBytes = width * 3; // already a multiple of 4
    const uint32_t pixels = rowBytes * height;
    std::string bmp(54 + pixels, '\0');
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&bmp[at], &v, 2); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    put16(26, 1);
    put16(28, 24);
    put32(34, pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            size_t at = 54 + y * rowBytes + x * 3;
            bmp[at] = static_cast<char>(120 + y / 2);          // blue
            bmp[at + 1] = static_cast<char>(60 + x / 3);       // green
            bmp[at + 2] = static_cast<char>(20 + (x + y) / 8); // red
        }
    return bmp;
}

std::wstring ProfileXml(const std::wstring& ssid, const std::wstring& key) {
    return L"<?xml version=\"1.0\"?><WLANProfile "
           L"xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">"
           L"<name>" +
           ssid + L"</name><SSIDConfig><SSID><name>" + ssid +
           L"</name></SSID></SSIDConfig><connectionType>ESS</connectionType><connectionMode>auto"
           L"</connectionMode><MSM><security><authEncryption><authentication>WPA2PSK</authentication>"
           L"<encryption>AES</encryption><useOneX>false</useOneX></authEncryption><sharedKey>"
           L"<keyType>passPhrase</keyType><protected>false</protected><keyMaterial>" +
           key + L"</keyMaterial></sharedKey></security></MSM></WLANProfile>";
}

void SaveWifiProfiles(const std::vector<std::pair<std::wstring, std::wstring>>& profiles) {
    DWORD version = 0;
    HANDLE handle = nullptr;
    if (WlanOpenHandle(2, nullptr, &version, &handle) != ERROR_SUCCESS)
        throw std::runtime_error("the machine's WLAN service does not open");
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    DWORD rc = WlanEnumInterfaces(handle, nullptr, &list);
    if (rc != ERROR_SUCCESS || !list || list->dwNumberOfItems == 0) {
        WlanFreeMemory(list);
        WlanCloseHandle(handle, nullptr);
        throw std::runtime_error("the machine has no wireless interface");
    }
    GUID guid = list->InterfaceInfo[0].InterfaceGuid;
    WlanFreeMemory(list);
    for (const auto& [ssid, key] : profiles) {
        DWORD reason = 0;
        rc = WlanSetProfile(handle, &guid, 0, ProfileXml(ssid, key).c_str(), nullptr, TRUE, nullptr, &reason);
        if (rc != ERROR_SUCCESS) {
            WlanCloseHandle(handle, nullptr);
            throw std::runtime_error("saving the Wi-Fi profile " + platform::WideToUtf8(ssid) +
                                     " failed (error " + std::to_string(rc) + ", reason " +
                                     std::to_string(reason) + ")");
        }
    }
    WlanCloseHandle(handle, nullptr);
}

void WritePowerValues(const GUID& subgroup, const GUID& setting, DWORD ac, DWORD dc) {
    GUID* scheme = nullptr;
    if (PowerGetActiveScheme(nullptr, &scheme) != ERROR_SUCCESS)
        throw std::runtime_error("the machine has no active power scheme");
    DWORD rcAc = PowerWriteACValueIndex(nullptr, scheme, &subgroup, &setting, ac);
    DWORD rcDc = PowerWriteDCValueIndex(nullptr, scheme, &subgroup, &setting, dc);
    DWORD rcSet = PowerSetActiveScheme(nullptr, scheme);
    LocalFree(scheme);
    if (rcAc != ERROR_SUCCESS || rcDc != ERROR_SUCCESS || rcSet != ERROR_SUCCESS)
        throw std::runtime_error("writing the power plan failed");
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The shipped allow list names the maker's application servers. A simulated PC must reach nothing
// outside this machine, so its installed copy names loopback host names instead, on the port of the
// demo's app-server stand-in (or a closed one), and the installation's integrity list follows.
void KeepApplicationServersOnLoopback(uint16_t port) {
    const std::wstring config = platform::Machine::Current().InstallDir() + L"\\config\\";
    std::filesystem::path list = Mapped(config + L"qr_pc_app_migration_config.xml");
    if (!std::filesystem::exists(list))
        return;
    std::string xml = platform::machines::ReadBytes(list);
    const std::string before = Sha256Hex(xml);
    const std::string onPort = ".localhost:" + std::to_string(port);
    ReplaceAll(xml, "https://appstore.quarion.com", "https://appstore" + onPort);
    ReplaceAll(xml, "https://consumer.quarion.com", "https://consumer" + onPort);
    platform::machines::WriteBytes(list, xml);

    std::filesystem::path integrity = Mapped(config + L"CheckFileIntergrity.xml");
    if (!std::filesystem::exists(integrity))
        return;
    std::string entries = platform::machines::ReadBytes(integrity);
    ReplaceAll(entries, "Sha256=\"" + before + "\"", "Sha256=\"" + Sha256Hex(xml) + "\"");
    platform::machines::WriteBytes(integrity, entries);
}

// The stand-in's CA joins the machine's trusted roots, as a root installed on a PC joins its store.
void TrustRoot(const std::string& pem) {
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        throw std::runtime_error("the app server's CA file holds no certificate");
    std::filesystem::path store = platform::trust::RootStoreFile();
    std::string roots = std::filesystem::exists(store) ? platform::machines::ReadBytes(store) : std::string();
    if (!roots.empty() && roots.back() != '\n')
        roots += '\n';
    platform::machines::WriteBytes(store, roots + pem);
}

} // namespace

void SampleBytes(const SampleFile& file, uint64_t offset, char* out, size_t count) {
    if (IsText(file.path)) {
        // Readable lines, so the text files look like notes; the line pattern repeats every 64 bytes.
        static const char line[] = "Relocra sample line: the quick brown fox jumps over lazy dogs\r\n";
        static_assert(sizeof(line) - 1 == 63);
        for (size_t i = 0; i < count; ++i) {
            uint64_t at = offset + i;
            uint64_t k = at % 64;
            out[i] = k == 0 ? static_cast<char>('A' + (file.seed + at / 64) % 26) : line[k - 1];
        }
        return;
    }
    // 8-byte words of a counter-based generator: any offset can be produced without the ones before.
    for (size_t i = 0; i < count;) {
        uint64_t at = offset + i;
        uint64_t state = file.seed ^ (at / 8) * 0xD1B54A32D192ED03ull;
        uint64_t word = SplitMix(state);
        size_t skip = static_cast<size_t>(at % 8);
        for (size_t b = skip; b < 8 && i < count; ++b, ++i)
            out[i] = static_cast<char>(word >> (8 * b));
    }
}

std::vector<SampleFile> OldPcUserFiles(uint64_t totalBytes, const std::wstring& user) {
    std::vector<SampleFile> files;
    uint64_t rng = 0x52454C4F435241ull; // fixed: the same plan on every run
    for (const Group& group : kGroups) {
        std::wstring folder = group.folder;
        bool outside = folder.size() > 2 && folder[1] == L':';
        std::wstring base = outside ? folder + L"\\" : Profile(user) + folder + L"\\";
        uint64_t share = totalBytes / 100 * group.percent;
        std::vector<uint64_t> weights;
        uint64_t sum = 0;
        for (int i = 0; i < group.count; ++i) {
            weights.push_back(50 + SplitMix(rng) % 100); // from half to one and a half of the mean
            sum += weights.back();
        }
        uint64_t given = 0;
        for (int i = 0; i < group.count; ++i) {
            SampleFile file;
            file.path = base + group.stem + Number(i + 1) + group.extension;
            uint64_t part = static_cast<uint64_t>(static_cast<unsigned __int128>(share) * weights[i] / sum);
            file.size = i + 1 == group.count ? (share > given ? share - given : 0) : part;
            file.size = std::max<uint64_t>(file.size, 1);
            given += file.size;
            file.seed = SeedOf(file.path);
            files.push_back(file);
        }
    }
    // The file the new PC also holds (with other bytes), an empty file, and the wallpaper's picture.
    SampleFile shared{Profile(user) + L"Documents\\Notizen.txt", 4096, 0};
    shared.seed = SeedOf(shared.path);
    files.push_back(shared);
    SampleFile empty{Profile(user) + L"Documents\\leer.txt", 0, 0};
    empty.seed = SeedOf(empty.path);
    files.push_back(empty);
    return files;
}

SampleFile SharedFileOnNewPc(const std::wstring& user) {
    SampleFile file{Profile(user) + L"Documents\\Notizen.txt", 1500, 0};
    file.seed = SeedOf(L"new pc: " + file.path);
    return file;
}

std::vector<std::wstring> OldPcEmptyFolders(const std::wstring& user) {
    return {Profile(user) + L"Documents\\Neuer Ordner"};
}

bool BuildMachine(const std::filesystem::path& root, SampleKind kind, uint64_t userBytes,
                  const std::function<bool()>& keepGoing, SampleSummary& summary,
                  const SampleAppServer& appServer) {
    using platform::machines::MachineBuilder;
    MachineBuilder builder;
    // The product runs elevated (its services need administrator rights), on a PC with a Wi-Fi card.
    builder.At(root).User(kSampleUser);
    if (kind != SampleKind::Plain)
        builder.Fact("/elevated", true).WifiCard("Qualcomm");
    const std::wstring hkcu = L"HKCU\\Control Panel\\";
    if (kind == SampleKind::OldPc) {
        builder.ComputerName(kOldPcName)
            .Fact("/wifi/mac", "0C:D2:92:41:7A:01")
            .SmBios("productName", L"Tessel 13")
            .SmBios("family", L"Tessel")
            .Desktop({{"wallpaper", platform::WideToUtf8(kWallpaperPath)}})
            .RegString(hkcu + L"Mouse", L"MouseSensitivity", L"15")
            .RegString(hkcu + L"Mouse", L"SwapMouseButtons", L"1")
            .RegString(hkcu + L"Mouse", L"MouseTrails", L"7")
            .RegString(hkcu + L"Desktop", L"WheelScrollLines", L"9")
            .RegString(hkcu + L"Keyboard", L"KeyboardSpeed", L"20")
            .RegString(hkcu + L"Keyboard", L"KeyboardDelay", L"3")
            .RegString(hkcu + L"Desktop", L"CursorBlinkRate", L"700");
        using View = MachineBuilder::UninstallView;
        builder
            .UninstallEntry(View::User, L"WeChat", L"WeChat",
                            L"C:\\Program Files\\Tencent\\WeChat\\WeChat.exe")
            .UninstallEntry(View::Machine32, L"{6F2A9B1C-QQ}", L"Tencent QQ")
            .UninstallEntry(View::Machine64, L"DingTalk", L"DingTalk")
            .UninstallEntry(View::Machine64, L"Paint Studio", L"Paint Studio");
        summary.settings = SettingsService::SettingKinds();
        summary.applications = {L"WeChat", L"Tencent QQ", L"DingTalk"};
    } else if (kind == SampleKind::NewPc) {
        builder.ComputerName(kNewPcName)
            .Fact("/wifi/mac", "0C:D2:92:41:7A:02")
            .SmBios("productName", L"Vela 14")
            .SmBios("family", L"Vela");
    }
    builder.Use();
    KeepApplicationServersOnLoopback(appServer.port);
    if (!appServer.caPem.empty())
        TrustRoot(appServer.caPem);

    if (kind == SampleKind::OldPc) {
        for (const SampleFile& file : OldPcUserFiles(userBytes, kSampleUser)) {
            if (!keepGoing())
                return false;
            WriteSample(file);
            ++summary.files;
            summary.bytes += file.size;
        }
        for (const std::wstring& folder : OldPcEmptyFolders(kSampleUser))
            std::filesystem::create_directories(Mapped(folder));
        std::filesystem::path wallpaper = Mapped(kWallpaperPath);
        std::filesystem::create_directories(wallpaper.parent_path());
        platform::machines::WriteBytes(wallpaper, WallpaperBitmap());
        ++summary.files;
        summary.bytes += std::filesystem::file_size(wallpaper);
        WritePowerValues(GUID_SLEEP_SUBGROUP, GUID_STANDBY_TIMEOUT, 1800, 900);
        WritePowerValues(GUID_VIDEO_SUBGROUP, GUID_VIDEO_POWERDOWN_TIMEOUT, 600, 300);
        SaveWifiProfiles(
            {{L"Zuhause", L"sample-home-passphrase"}, {L"Cafe Central", L"sample-cafe-passphrase"}});
    } else if (kind == SampleKind::NewPc) {
        SampleFile shared = SharedFileOnNewPc(kSampleUser);
        WriteSample(shared);
        ++summary.files;
        summary.bytes += shared.size;
    }
    return true;
}

} // namespace relocra_host
