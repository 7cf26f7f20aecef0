// A stand-in application installer for tests. Started on a machine (by the launcher, from whatever
// path and name a download gave it), it installs "the application named after its own file": it
// writes the uninstall entry <stem> with DisplayName <stem> under the machine's 64-bit uninstall key,
// where the installed-application search finds it, and ends. Its arguments (the silent switch) are
// accepted and ignored. Exit code 0 when the entry was written, 1 otherwise.
// Tests ask more of it through the environment, which the product passes on:
//   RELOCRA_FAKE_INSTALLER_DESCRIPTORS=<file>  it lists the descriptors it received into the file;
//   RELOCRA_FAKE_INSTALLER_LINGERS=<file>      it leaves a process behind, as an installer that starts its
//                                              application or an updater does: the process holds what the
//                                              installer held, writes its pid into the file and stays
//                                              until it is killed (ten minutes at most).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include <windows.h>

#include "open_descriptors.h"

namespace {

// Written whole under its name: a reader never sees a part of it.
void WriteWhole(const std::string& file, const std::string& text) {
    const std::string written = file + ".new";
    { std::ofstream(written) << text; }
    std::rename(written.c_str(), file.c_str());
}

void LeaveAProcessBehind(const std::string& pidFile) {
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        for (int i = 0; i < 600; ++i)
            sleep(1);
        _exit(0);
    }
    if (pid > 0)
        WriteWhole(pidFile, std::to_string(pid));
}

} // namespace

int main() {
    if (const char* file = std::getenv("RELOCRA_FAKE_INSTALLER_DESCRIPTORS"))
        WriteWhole(file, platform::testing::OpenDescriptors());
    if (const char* file = std::getenv("RELOCRA_FAKE_INSTALLER_LINGERS"))
        LeaveAProcessBehind(file);
    wchar_t self[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    std::wstring path(self, length);
    size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0)
        name.resize(dot);
    if (name.empty())
        return 1;

    std::wstring keyName = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 1;
    auto setText = [key](const wchar_t* value, const std::wstring& text) {
        return RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    };
    bool written = setText(L"DisplayName", name) && setText(L"DisplayIcon", path);
    RegCloseKey(key);
    return written ? 0 : 1;
}
