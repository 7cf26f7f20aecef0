// What the tests that run the uninstaller (and the installer) as child processes on a machine share:
// starting a program and waiting for its end, and a scripted window.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

namespace uninstall_test {

// Runs the program with the arguments after its (quoted) path and gives its exit code as the program
// returned it (a byte: -1 reads 255 on Linux, given back as -1); -100 when it cannot be started. Without a
// current folder the program has the test's.
inline int RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                      const std::wstring& currentFolder = std::wstring()) {
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& a : arguments)
        line += L" " + a;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        currentFolder.empty() ? nullptr : currentFolder.c_str(), &si, &pi))
        return -100;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<signed char>(code & 0xFF);
}

// A window started by the program plays the script's lines (see DuiLib::TestDriver::RunScript).
class ScriptedWindow {
  public:
    ScriptedWindow(const platform::testing::ScopedMachine& m, const std::string& lines)
        : report_(m.Root() / "ui-report.txt") {
        auto script = m.Root() / "ui-script.txt";
        platform::testing::WriteBytes(script, lines);
        setenv("RELOCRA_UI_SCRIPT", script.c_str(), 1);
        setenv("RELOCRA_UI_REPORT", report_.c_str(), 1);
    }
    ~ScriptedWindow() {
        unsetenv("RELOCRA_UI_SCRIPT");
        unsetenv("RELOCRA_UI_REPORT");
    }
    std::string Report() const {
        return std::filesystem::exists(report_) ? platform::testing::ReadBytes(report_) : std::string();
    }

  private:
    std::filesystem::path report_;
};

} // namespace uninstall_test
