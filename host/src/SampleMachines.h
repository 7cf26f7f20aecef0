// The demo's two PCs. The old PC holds user files in nested folders of the user's folders and of one
// folder beside them, made from a fixed seed so that every run builds the same bytes; non-ASCII names,
// an empty file, an empty folder, a file that the new PC also has, a wallpaper with its picture, mouse,
// keyboard and power-plan values, saved Wi-Fi profiles and installed applications of the allow list.
// The new PC is a fresh machine of another model with its own copy of the shared file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace relocra_host {

enum class SampleKind { Plain, OldPc, NewPc };

// One file of a sample: its Windows path on the machine, its size, and the seed of its bytes.
struct SampleFile {
    std::wstring path;
    uint64_t size = 0;
    uint64_t seed = 0;
};

constexpr uint64_t kDefaultSampleMegabytes = 300;

// The user files of the old PC for about totalBytes bytes, for the user named user. The same
// arguments give the same list.
std::vector<SampleFile> OldPcUserFiles(uint64_t totalBytes, const std::wstring& user);
// The file that both PCs hold, on the new PC with other bytes.
SampleFile SharedFileOnNewPc(const std::wstring& user);
// Folders of the old PC that stay empty.
std::vector<std::wstring> OldPcEmptyFolders(const std::wstring& user);

// The bytes of a sample file from offset on, count of them.
void SampleBytes(const SampleFile& file, uint64_t offset, char* out, size_t count);

// What a built sample holds, for the host to print.
struct SampleSummary {
    uint64_t files = 0;
    uint64_t bytes = 0;
    std::vector<std::wstring> settings;
    std::vector<std::wstring> applications;
};

// Where the new PC's application downloads go: the app-server stand-in's loopback port, and the PEM
// certificate of the CA its server certificate comes from, which the machine then trusts. Port 9 (no
// server) and no CA when no stand-in runs.
struct SampleAppServer {
    uint16_t port = 9;
    std::string caPem;
};

// Builds the machine in root (which must not exist or be empty) and makes it this process's machine.
// keepGoing is asked between files; when it says no the build stops and false is returned (the
// caller removes the folder). Throws std::runtime_error on a failure.
bool BuildMachine(const std::filesystem::path& root, SampleKind kind, uint64_t userBytes,
                  const std::function<bool()>& keepGoing, SampleSummary& summary,
                  const SampleAppServer& appServer = {});

// The names the sample PCs use.
inline constexpr const wchar_t* kSampleUser = L"User";
inline constexpr const wchar_t* kOldPcName = L"OLD-PC";
inline constexpr const wchar_t* kNewPcName = L"NEW-PC";
inline constexpr const wchar_t* kWallpaperPath = L"C:\\Users\\User\\Pictures\\Wallpapers\\Fjord.bmp";
inline constexpr const wchar_t* kExtraFolder = L"C:\\Archiv";

} // namespace relocra_host
