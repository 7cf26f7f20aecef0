// The uninstaller's window: the reasons page, the progress page and the last page. A worker thread
// removes the product and changes controls only through the UI queue; the reasons go out as a
// telemetry event when the removal starts.
#pragma once

#include <atomic>
#include <string>

#include "UIlib.h"

namespace RelocraUninstall {

inline constexpr int kUninstallReasonEventId = 992612404;

class UninstallMainWnd : public DuiLib::WindowImplBase {
  public:
    LPCWSTR GetWindowClassName() const override;
    ~UninstallMainWnd() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    DuiLib::CDuiString GetSkinFile() override;
    LRESULT OnClose(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    void ReportUninstallReason();
    void RestartComputer();
    // Hands a progress update to the UI thread.
    void PostProgress(int percent, std::wstring text);
    static void UninstallWorker(UninstallMainWnd* window);
    void RemoveProgramFiles();
    void RemoveSystemEntries();

  private:
    void StartUninstall();
    void OpenLatestVersionPage();
    // The install folder's last two passes, once the worker is done.
    void RemoveRemainingFiles();

    DuiLib::CButtonUI* closeButton_ = nullptr;
    DuiLib::CTabLayoutUI* tabContainer_ = nullptr;
    DuiLib::CButtonUI* uninstallButton_ = nullptr;
    DuiLib::CProgressUI* progressBar_ = nullptr;
    DuiLib::CTextUI* progressDetailText_ = nullptr;
    DuiLib::CTextUI* progressPercentText_ = nullptr;
    std::wstring installPath_;
    // The version file lies in the install folder, which the worker renames: it is read first.
    std::string version_;
    std::atomic<bool> uninstallDone_{false};
    std::atomic<bool> workerRunning_{false};
    // The product stays, whole or in part (this uninstaller may not remove it, or files of it are left):
    // its registry keys stay with it, and no batch file starts.
    std::atomic<bool> productLeft_{false};

    friend bool RunUninstallMainWnd();
};

// The localised text of the id; empty without a localisation object.
std::wstring GetLocalizedString(const std::wstring& id);

// Creates the process's window, shows it and runs the message loop until the window quits it; the
// window is deleted afterwards. False when the user asked for the removal and the product stays, whole or
// in part.
bool RunUninstallMainWnd();

} // namespace RelocraUninstall
