// The installer's window: the agreement page, the progress page and the finish page; the
// installation runs on a worker thread and changes controls only through the UI queue.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "RelocraClientInstaller.h"
#include "UIlib.h"

namespace RelocraSetUp {

class InstallMainWnd : public DuiLib::WindowImplBase {
  public:
    LPCWSTR GetWindowClassName() const override;
    ~InstallMainWnd() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    DuiLib::CDuiString GetSkinFile() override;
    LRESULT OnClose(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    void OnClickInstall();
    void OnInstallProgress(int value, std::wstring text);
    void UpdateProgress();
    void InstallFinished();
    void StartRelocra();

    bool IsInstallNotStarted() const { return installNotStarted_; }
    // The installation this window started put every file in place and registered the product.
    bool IsInstalled() const { return installed_; }

    std::wstring sourceFolder;
    std::wstring version;
    bool startAfter = false;
    bool imageInstall = false;

  private:
    DuiLib::CTabLayoutUI* tab_ = nullptr;
    DuiLib::CProgressUI* progressBar_ = nullptr;
    DuiLib::CTextUI* detailText_ = nullptr;
    DuiLib::CTextUI* percentageText_ = nullptr;
    DuiLib::CButtonUI* installButton_ = nullptr;
    DuiLib::CButtonUI* closeButton_ = nullptr;
    std::atomic<bool> installing_{false};
    RelocraClientInstaller* installer_ = nullptr;
    std::mutex progressMutex_;
    int progressValue_ = 0;
    std::wstring progressText_;
    bool agreed_ = true;
    std::atomic<bool> installNotStarted_{true};
    std::atomic<bool> installed_{false};
};

// The process's window object, made on first use; DestroyInstallMainWnd ends it.
InstallMainWnd* GetInstallMainWnd();
void DestroyInstallMainWnd();
bool ShowInstallMainWnd(int argc, LPWSTR* argv);

} // namespace RelocraSetUp
