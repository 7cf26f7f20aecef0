#include "InstallMainWnd.h"

#include <memory>
#include <thread>

#include "ProcessHelpers.h"
#include "RelocraSetup.h"
#include "SetupLog.h"
#include "windows.h"

namespace RelocraSetUp {
namespace {

std::mutex g_windowMutex;
std::unique_ptr<InstallMainWnd> g_window;

const wchar_t* kStartTextId = L"IDS_RELOCRA_INSTALL_WSTRING_INSTALL_START";
const wchar_t* kDoneTextId = L"IDS_RELOCRA_INSTALL_UI_INSTALL_DONE";
const wchar_t* kFailedTextId = L"IDS_RELOCRA_INSTALL_UI_INSTALL_FAILED";

constexpr int kFinishPage = 2;
constexpr int kFailedPage = 3;

std::wstring CultureText(const wchar_t* id, const std::wstring& fallback) {
    DuiLib::UICulture* culture = DuiLib::UICulture::GetInstance();
    return culture ? culture->GetString(id) : fallback;
}

template <class T> T* FindAs(DuiLib::CPaintManagerUI& pm, const wchar_t* name, const wchar_t* kind) {
    DuiLib::CControlUI* control = pm.FindControl(name);
    return control ? static_cast<T*>(control->GetInterface(kind)) : nullptr;
}

} // namespace

InstallMainWnd* GetInstallMainWnd() {
    std::lock_guard<std::mutex> lock(g_windowMutex);
    if (!g_window)
        g_window.reset(new (std::nothrow) InstallMainWnd());
    return g_window.get();
}

void DestroyInstallMainWnd() {
    std::lock_guard<std::mutex> lock(g_windowMutex);
    g_window.reset();
}

bool ShowInstallMainWnd(int argc, LPWSTR* argv) {
    InstallMainWnd* window = GetInstallMainWnd();
    if (!window)
        return false;
    window->sourceFolder = argv[1];
    window->version = argv[2];
    window->startAfter = IsStartRelocra(argc, argv);
    window->imageInstall = IsImageInstall(argc, argv);
    window->Create(nullptr, L"Relocra", WS_POPUP | WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX, 0, CW_USEDEFAULT,
                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    window->SetIcon(107);
    window->CenterWindow();
    window->ShowWindow(true);
    return true;
}

LPCWSTR InstallMainWnd::GetWindowClassName() const {
    return L"Relocra";
}

InstallMainWnd::~InstallMainWnd() = default;

DuiLib::CDuiString InstallMainWnd::GetSkinFile() {
    return std::wstring(L"layout\\") + L"RelocraSetUpInstallMainWnd.xml";
}

LRESULT InstallMainWnd::OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    LRESULT result = WindowImplBase::OnCreate(msg, wParam, lParam, bHandled);
    installer_ = RelocraClientInstaller::GetInstance();
    installer_->SetInstallPath(kInstallRoot);
    tab_ = FindAs<DuiLib::CTabLayoutUI>(m_pm, L"tabContainerMain", DUI_CTR_TABLAYOUT);
    detailText_ = FindAs<DuiLib::CTextUI>(m_pm, L"txtInstallProgressDetail", DUI_CTR_TEXT);
    if (detailText_) {
        {
            std::lock_guard<std::mutex> lock(progressMutex_);
            progressText_ = CultureText(kStartTextId, progressText_);
            detailText_->SetText(progressText_);
        }
    }
    percentageText_ = FindAs<DuiLib::CTextUI>(m_pm, L"txtInstallProgressPercentage", DUI_CTR_TEXT);
    if (percentageText_)
        percentageText_->SetText(L"0%");
    installButton_ = FindAs<DuiLib::CButtonUI>(m_pm, L"btnInstall", DUI_CTR_BUTTON);
    if (installButton_)
        installButton_->SetEnabled(true);
    closeButton_ = FindAs<DuiLib::CButtonUI>(m_pm, L"closebtn", DUI_CTR_BUTTON);
    if (closeButton_)
        closeButton_->SetEnabled(true);
    progressBar_ = FindAs<DuiLib::CProgressUI>(m_pm, L"pgInstall", DUI_CTR_PROGRESS);
    if (progressBar_)
        progressBar_->SetValue(0);
    if (startAfter) {
        installNotStarted_ = false;
        OnClickInstall();
    }
    return result;
}

void InstallMainWnd::OnClick(DuiLib::TNotifyUI& msg) {
    WindowImplBase::OnClick(msg);
    if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender)
        return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"cbagree") {
        agreed_ = !agreed_;
        if (installButton_) {
            installButton_->SetEnabled(agreed_);
            if (!agreed_)
                installButton_->SetDisabledTextColor(0xFFFFFFFF);
        }
    } else if (name == L"btnInstall") {
        if (agreed_) {
            installNotStarted_ = false;
            OnClickInstall();
        }
    } else if (name == L"btnFinish") {
        StartRelocra();
        Close(1);
    } else if (name == L"closebtn") {
        Close(1);
    }
}

LRESULT InstallMainWnd::OnClose(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (installing_) {
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"trying to close program while installing.");
        bHandled = TRUE;
        return 0;
    }
    PostQuitMessage(0);
    return WindowImplBase::OnClose(msg, wParam, lParam, bHandled);
}

void InstallMainWnd::OnClickInstall() {
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"start install.");
    if (!closeButton_ || !tab_ || !installer_) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"closebtn or contentContainer or clientInstaller is nullptr");
        return;
    }
    std::wstring root = installer_->GetInstallPath();
    if (GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES)
        CreateDirectoryW(root.c_str(), nullptr);
    installing_ = true;
    closeButton_->SetEnabled(false);
    tab_->SelectItem(1);
    {
        std::lock_guard<std::mutex> lock(progressMutex_);
        progressValue_ = 0;
    }
    std::thread([this] {
        if (!installer_)
            return;
        installer_->Install(
            version, sourceFolder, installer_->GetInstallPath(),
            [this](int value, std::wstring text) { OnInstallProgress(value, std::move(text)); },
            [this] { InstallFinished(); }, imageInstall);
    }).detach();
}

void InstallMainWnd::OnInstallProgress(int value, std::wstring text) {
    {
        std::lock_guard<std::mutex> lock(progressMutex_);
        progressValue_ = value;
        progressText_ = std::move(text);
    }
    UpdateProgress();
}

void InstallMainWnd::UpdateProgress() {
    int value;
    std::wstring text;
    {
        std::lock_guard<std::mutex> lock(progressMutex_);
        value = progressValue_;
        text = progressText_;
    }
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"current progress value " << value);
    // The task carries its own value and text: the worker goes on changing the window's fields.
    DuiLib::UIMainQueue::getInstance()->dispatch([this, value, text] {
        if (!progressBar_ || !percentageText_ || !detailText_)
            return;
        progressBar_->SetValue(value);
        percentageText_->SetText(std::to_wstring(value) + L"%");
        detailText_->SetText(text);
    });
}

void InstallMainWnd::InstallFinished() {
    // Only an installation that put every file in place and registered the product is "done"; nothing
    // else is started.
    bool complete = installer_ && installer_->IsInstallComplete();
    installed_ = complete;
    {
        std::lock_guard<std::mutex> lock(progressMutex_);
        if (complete)
            progressValue_ = 100;
        progressText_ = CultureText(complete ? kDoneTextId : kFailedTextId, progressText_);
    }
    UpdateProgress();
    Sleep(500);
    if (complete)
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"install done.");
    else
        SETUP_LOG(LOG_LEVEL_ERROR, L"install not complete.");
    // The finish step changes the window, so it runs on the UI thread.
    DuiLib::UIMainQueue::getInstance()->dispatch([this, complete] {
        installing_ = false;
        if (tab_)
            tab_->SelectItem(complete ? kFinishPage : kFailedPage);
        if (startAfter) {
            if (complete)
                StartRelocra();
            Close(1);
            return;
        }
        if (closeButton_)
            closeButton_->SetEnabled(true);
    });
}

void InstallMainWnd::StartRelocra() {
    std::wstring productFolder = std::wstring(kInstallRoot) + L"\\" + kProductFolderName;
    std::wstring program = productFolder + L"\\" + kMainProgram;
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"start exeFullName=" << program);
    RunElevated(program, FolderOutsideProduct());
}

} // namespace RelocraSetUp
