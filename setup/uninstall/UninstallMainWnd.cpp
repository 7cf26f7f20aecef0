#include "UninstallMainWnd.h"

#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "ConfigXmlUtil.h"
#include "DEStringHelpers.h"
#include "ProcessHelpers.h"
#include "RelocraDataReport.h"
#include "SetupLog.h"
#include "UninstallUtils.h"
#include "UrlsManager.h"
#include "ZoEvent.h"
#include "windows.h"
#include "winnt_exceptions.h"
#include "winuser_power.h"

namespace RelocraUninstall {
namespace {

constexpr const wchar_t* kCommonDataFolder = L"C:\\ProgramData\\Vaved\\Relocra";
constexpr const wchar_t* kUninstallingId = L"IDS_RELOCRA_UNINSTALL_UI_UNINSTALLING";
constexpr const wchar_t* kDoneId = L"IDS_RELOCRA_UNINSTALL_UI_UNINSTALL_DONE";
constexpr const wchar_t* kIncompleteId = L"IDS_RELOCRA_UNINSTALL_UI_UNINSTALL_INCOMPLETE";
constexpr int kReasonCount = 6;

UninstallMainWnd* g_window = nullptr;

template <class T> T* FindAs(DuiLib::CPaintManagerUI& pm, const wchar_t* name, const wchar_t* kind) {
    DuiLib::CControlUI* control = pm.FindControl(name);
    return control ? static_cast<T*>(control->GetInterface(kind)) : nullptr;
}

} // namespace

std::wstring GetLocalizedString(const std::wstring& id) {
    DuiLib::UICulture* culture = DuiLib::UICulture::GetInstance();
    return culture ? culture->GetString(id) : std::wstring();
}

bool RunUninstallMainWnd() {
    g_window = new (std::nothrow) UninstallMainWnd();
    if (!g_window)
        return true;
    g_window->Create(nullptr, L"Relocra", WS_POPUP | WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX, 0,
                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    g_window->SetIcon(107);
    g_window->CenterWindow();
    g_window->ShowWindow(true);
    DuiLib::CPaintManagerUI::MessageLoop();
    bool removed = !g_window->productLeft_;
    delete g_window;
    g_window = nullptr;
    return removed;
}

LPCWSTR UninstallMainWnd::GetWindowClassName() const {
    return L"Relocra";
}

UninstallMainWnd::~UninstallMainWnd() = default;

DuiLib::CDuiString UninstallMainWnd::GetSkinFile() {
    return std::wstring(L"layout\\") + L"RelocraUninstallMainWnd.xml";
}

LRESULT UninstallMainWnd::OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    LRESULT result = WindowImplBase::OnCreate(msg, wParam, lParam, bHandled);
    tabContainer_ = FindAs<DuiLib::CTabLayoutUI>(m_pm, L"tabContainerMain", DUI_CTR_TABLAYOUT);
    closeButton_ = FindAs<DuiLib::CButtonUI>(m_pm, L"closebtn", DUI_CTR_BUTTON);
    uninstallButton_ = FindAs<DuiLib::CButtonUI>(m_pm, L"btnUninstall", DUI_CTR_BUTTON);
    if (uninstallButton_)
        uninstallButton_->SetEnabled(true);
    progressBar_ = FindAs<DuiLib::CProgressUI>(m_pm, L"pgInstall", DUI_CTR_PROGRESS);
    if (progressBar_)
        progressBar_->SetValue(0);
    progressDetailText_ = FindAs<DuiLib::CTextUI>(m_pm, L"txtInstallProgressDetail", DUI_CTR_TEXT);
    if (progressDetailText_)
        progressDetailText_->SetText(GetLocalizedString(kUninstallingId));
    progressPercentText_ = FindAs<DuiLib::CTextUI>(m_pm, L"txtInstallProgressPercentage", DUI_CTR_TEXT);
    if (progressPercentText_)
        progressPercentText_->SetText(L"0%");
    return result;
}

void UninstallMainWnd::OnClick(DuiLib::TNotifyUI& msg) {
    WindowImplBase::OnClick(msg);
    if (!msg.pSender)
        return;
    const std::wstring name = msg.pSender->GetName();
    if (name == L"btnUninstall") {
        StartUninstall();
    } else if (name == L"btnCancelUninstall" || name == L"btnExitWithoutRestart") {
        Close(1);
    } else if (name == L"btnRestart") {
        RestartComputer();
    } else if (name == L"btnInstallLatestVersion") {
        OpenLatestVersionPage();
    }
}

void UninstallMainWnd::StartUninstall() {
    if (!closeButton_ || !tabContainer_ || workerRunning_ || uninstallDone_)
        return;
    closeButton_->SetEnabled(false);
    tabContainer_->SelectItem(1);
    version_ = RelocraBasicInfo::GetInstance().GetRelocarVersion();
    workerRunning_ = true;
    try {
        std::thread(&UninstallMainWnd::UninstallWorker, this).detach();
    } catch (const std::system_error& e) {
        // Nothing was removed: the user is back on the first page and may close the window.
        workerRunning_ = false;
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to start the uninstall worker: " << DE::AnsiToWide(e.what()));
        tabContainer_->SelectItem(0);
        closeButton_->SetEnabled(true);
        return;
    }
    ReportUninstallReason();
}

void UninstallMainWnd::OpenLatestVersionPage() {
    auto urls = ConfigXmlUtil::GetInstance().ParseUrlFromXml();
    auto found = urls.find("downloadaddr");
    if (found == urls.end()) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"no downloadaddr in the config file");
        return;
    }
    kva::util::UrlsManager::Instance().OpenUrl(found->second);
}

void UninstallMainWnd::ReportUninstallReason() {
    std::string reasons;
    for (int i = 1; i <= kReasonCount; ++i) {
        std::wstring name = L"cbreason" + std::to_wstring(i);
        auto* option = FindAs<DuiLib::COptionUI>(m_pm, name.c_str(), DUI_CTR_OPTION);
        reasons += option && option->IsSelected() ? '1' : '0';
    }
    auto* remarkEdit = FindAs<DuiLib::CRichEditUI>(m_pm, L"editother", DUI_CTR_RICHEDIT);
    std::string remarks = remarkEdit ? DE::WideToUtf8(remarkEdit->GetText()) : std::string();
    ZoEvent event(kUninstallReasonEventId);
    event.PutInt("OPERATION", 2);
    event.PutString("REASION", reasons);
    event.PutString("REMARKS", remarks);
    event.PutInt("STATUS", 0);
    event.PutString("VERSION", version_);
    RelocraBasicInfo::GetInstance().DataReportSync(event);
}

void UninstallMainWnd::UninstallWorker(UninstallMainWnd* window) {
    if (UninstallUtils::MayRemoveProduct()) {
        RelocraSetUp::KillRelocraProcess();
        window->RemoveProgramFiles();
        window->RemoveSystemEntries();
    } else {
        // Nothing is removed: an uninstaller started from elsewhere would leave the files and remove all
        // that could remove them.
        window->productLeft_ = true;
        window->PostProgress(100, GetLocalizedString(kIncompleteId));
    }
    window->uninstallDone_ = true;
    DuiLib::UIMainQueue::getInstance()->dispatch([window] {
        window->workerRunning_ = false;
        if (window->closeButton_)
            window->closeButton_->SetEnabled(true);
        if (window->tabContainer_)
            window->tabContainer_->SelectItem(2);
    });
}

void UninstallMainWnd::RemoveProgramFiles() {
    // The folder is judged here, while the product's files are still in it; the close walks it again
    // only when it was the product's.
    const std::wstring recorded = UninstallUtils::RecordedAppPath();
    installPath_ = UninstallUtils::GetProductAppPath();
    if (!installPath_.empty()) {
        UninstallUtils::RenameAndDelete(true, L"drawable", false, false);
        // The folders named "drawable" go when the window closes.
        productLeft_ = !UninstallUtils::ProductFilesGone(installPath_, L"drawable");
    }
    // What a cut upgrade left beside the folder, also when the folder itself is gone.
    const std::wstring copiesBeside = installPath_.empty() ? recorded : installPath_;
    if (!copiesBeside.empty() && !UninstallUtils::RemoveUpgradeCopies(copiesBeside))
        productLeft_ = true;
    PostProgress(50, GetLocalizedString(kUninstallingId));
}

void UninstallMainWnd::RemoveSystemEntries() {
    UninstallUtils::DeleteTaskbarPin();
    // The uninstall entry stays while files of the product do: it is what runs this program again.
    if (!productLeft_)
        UninstallUtils::DeleteAllReg();
    UninstallUtils::DeleteDesktopLink();
    UninstallUtils::DeleteStartMenuLink();
    UninstallUtils::DeleteAllFiles(kCommonDataFolder, std::wstring(), true, false);
    if (productLeft_)
        PostProgress(100, GetLocalizedString(kIncompleteId) + L" " + installPath_);
    else
        PostProgress(100, GetLocalizedString(kDoneId));
}

void UninstallMainWnd::PostProgress(int percent, std::wstring text) {
    DuiLib::UIMainQueue::getInstance()->dispatch([this, percent, text = std::move(text)] {
        if (progressBar_)
            progressBar_->SetValue(percent);
        if (progressPercentText_)
            progressPercentText_->SetText(std::to_wstring(percent) + L"%");
        if (progressDetailText_)
            progressDetailText_->SetText(text);
    });
}

void UninstallMainWnd::RemoveRemainingFiles() {
    UninstallUtils::RenameAllFiles(installPath_, std::wstring());
    UninstallUtils::DeleteAllFiles(installPath_, std::wstring(), true, true);
}

LRESULT UninstallMainWnd::OnClose(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // The worker uses this window until its last update: the window stays until then.
    if (workerRunning_) {
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"trying to close program while uninstalling.");
        bHandled = TRUE;
        return 0;
    }
    if (uninstallDone_ && !productLeft_ && !installPath_.empty()) {
        std::wstring appPath = UninstallUtils::ValidAppPath(installPath_);
        if (!appPath.empty()) {
            installPath_ = appPath;
            RemoveRemainingFiles();
            UninstallUtils::StartBatch(installPath_);
        }
    }
    PostQuitMessage(0);
    return WindowImplBase::OnClose(msg, wParam, lParam, bHandled);
}

void UninstallMainWnd::RestartComputer() {
    if (uninstallDone_ && !productLeft_ && !installPath_.empty()) {
        std::wstring appPath = UninstallUtils::ValidAppPath(installPath_);
        if (!appPath.empty()) {
            installPath_ = appPath;
            RemoveRemainingFiles();
            // No batch file follows: what the walkers leave to the end goes with the restart.
            UninstallUtils::LeaveLastFilesToRestart(installPath_);
        }
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) {
        CloseHandle(token);
        return;
    }
    CloseHandle(token);
    ExitWindowsEx(EWX_REBOOT, 0);
}

} // namespace RelocraUninstall
