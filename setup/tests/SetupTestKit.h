// A machine with the installer program on it (C:\Setup\RelocraSetup.exe with its res\ folder), a
// payload folder, and runs of the program as a child process of the machine.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DERegistry.h"
#include "machine_builder.h"
#include "platform/launcher.h"
#include "platform/shell_links.h"
#include "windows.h"

namespace setup_test {

inline constexpr const wchar_t* kSetupProgram = L"C:\\Setup\\RelocraSetup.exe";
inline constexpr const wchar_t* kPayload = L"C:\\Payload";
inline constexpr const wchar_t* kProductFolder = L"C:\\Program Files\\Quarion\\Relocra";

// The test process is no "Relocra.exe" of the machine, so the installer leaves it running.
inline platform::testing::MachineBuilder SetupMachine() {
    return platform::testing::MachineBuilder()
        .HostProgram(L"C:\\Tools\\SetupTests.exe")
        .User(L"Alice", L"S-1-5-21-7-8-9-1001");
}

inline void InstallSetupProgram(const platform::testing::ScopedMachine& m) {
    auto program = m.Map(kSetupProgram);
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::create_symlink(RELOCRA_SETUP_PROGRAM, program);
    std::filesystem::copy(RELOCRA_SETUP_RES, program.parent_path() / "res",
                          std::filesystem::copy_options::recursive);
}

inline void WriteFile(const platform::testing::ScopedMachine& m, const std::wstring& windowsPath,
                      const std::string& bytes, bool executable = false) {
    auto path = m.Map(windowsPath);
    platform::testing::WriteBytes(path, bytes);
    if (executable)
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
}

// The payload: the main program, a few files and a sub-folder.
inline std::map<std::wstring, std::string> StandardPayload() {
    return {{L"Relocra.exe", "MZ relocra main program"},
            {L"Uninstall.exe", "MZ uninstaller"},
            {L"config\\commoncfg.xml", "<cfg/>"},
            {L"res\\drawable\\Relocra.ico", std::string(3000, 'i')}};
}

inline void WritePayload(const platform::testing::ScopedMachine& m,
                         const std::map<std::wstring, std::string>& files) {
    std::filesystem::create_directories(m.Map(kPayload));
    for (const auto& [name, bytes] : files)
        WriteFile(m, std::wstring(kPayload) + L"\\" + name, bytes);
}

// Every file below a folder, by its relative path, with its bytes.
inline std::map<std::string, std::string> Tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(root))
        return files;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), root).string()] =
                platform::testing::ReadBytes(e.path());
    return files;
}

// Runs the installer with the arguments after the program path (each quoted) and gives its exit code
// as the program returned it (a byte: -1 reads 255 on Linux, given back as -1).
inline int RunSetup(const std::vector<std::wstring>& arguments) {
    std::wstring line = std::wstring(L"\"") + kSetupProgram + L"\"";
    for (const auto& a : arguments)
        line += L" \"" + a + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -100;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<signed char>(code & 0xFF);
}

inline std::wstring RegText(const std::wstring& key, const std::wstring& name) {
    std::wstring value;
    if (!DE::Registry::GetValue(HKEY_LOCAL_MACHINE, key, name, value, KEY_READ))
        return L"<none>";
    return value;
}

inline std::wstring SpecialFolder(int csidl) {
    WCHAR folder[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE);
    return folder;
}

// Starts of a program (by its file name) that the machine's launcher recorded.
inline std::vector<platform::LaunchRecord> LaunchesOf(const std::wstring& fileName) {
    std::vector<platform::LaunchRecord> found;
    for (auto& r : platform::RecordedLaunches()) {
        auto slash = r.application.find_last_of(L"\\");
        if (r.application.substr(slash + 1) == fileName)
            found.push_back(r);
    }
    return found;
}

} // namespace setup_test
