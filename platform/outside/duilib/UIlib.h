// The window framework DuiLib, headless: windows built from skin XML files under the resource path,
// controls found by name, notifications, the string tables of the culture object, the UI thread's
// queue and message loop. Nothing is drawn. A test driver (DuiLib::TestDriver) clicks, closes, types
// and reads controls on the UI thread; a program run with RELOCRA_UI_SCRIPT=<file> plays that file's
// events against its window (see TestDriver::RunScript).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DuiLib_export.h"
#include "minwindef.h"
#include "winuser_loop.h"
#include "platform/locking.h"

#ifndef WM_CREATE
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#endif
#ifndef WS_POPUP
#define WS_POPUP 0x80000000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L
#define WS_MINIMIZEBOX 0x00020000L
#endif
#ifndef CW_USEDEFAULT
#define CW_USEDEFAULT ((int)0x80000000)
#endif
#ifndef IDOK
#define IDOK 1
#endif

#define DUI_MSGTYPE_CLICK L"click"
#define DUI_MSGTYPE_SELECTCHANGED L"selectchanged"
#define DUI_MSGTYPE_TEXTCHANGED L"textchanged"

// Interface names of the control kinds (GetInterface).
#define DUI_CTR_CONTROL L"Control"
#define DUI_CTR_LABEL L"Label"
#define DUI_CTR_TEXT L"Text"
#define DUI_CTR_BUTTON L"Button"
#define DUI_CTR_OPTION L"Option"
#define DUI_CTR_CHECKBOX L"CheckBox"
#define DUI_CTR_PROGRESS L"Progress"
#define DUI_CTR_CONTAINER L"Container"
#define DUI_CTR_TABLAYOUT L"TabLayout"
#define DUI_CTR_RICHEDIT L"RichEdit"

namespace DuiLib {

using CDuiString = std::wstring;
class CPaintManagerUI;

class DUILIB_EXPORT CControlUI {
  public:
    CControlUI();
    virtual ~CControlUI();
    virtual LPCWSTR GetClass() const;
    // This control when it is of the named kind (or derives from it), else null.
    virtual LPVOID GetInterface(LPCWSTR name);
    const CDuiString& GetName() const { return name_; }
    void SetName(const CDuiString& name) { name_ = name; }
    virtual CDuiString GetText() const { return text_; }
    virtual void SetText(const CDuiString& text) { text_ = text; }
    bool IsEnabled() const { return enabled_; }
    virtual void SetEnabled(bool enable = true) { enabled_ = enable; }
    bool IsVisible() const { return visible_; }
    virtual void SetVisible(bool visible = true) { visible_ = visible; }
    // The click a user makes: only an enabled control takes it.
    virtual bool Activate();
    virtual void SetAttribute(const CDuiString& name, const CDuiString& value);
    virtual CControlUI* FindControl(const CDuiString& name);
    void SetManager(CPaintManagerUI* manager) { manager_ = manager; }

  protected:
    CPaintManagerUI* manager_ = nullptr;
    CDuiString name_;
    CDuiString text_;
    bool enabled_ = true;
    bool visible_ = true;
};

class DUILIB_EXPORT CLabelUI : public CControlUI {
  public:
    LPCWSTR GetClass() const override;
    LPVOID GetInterface(LPCWSTR name) override;
    void SetDisabledTextColor(DWORD color) { disabledTextColor_ = color; }
    DWORD GetDisabledTextColor() const { return disabledTextColor_; }
    void SetAttribute(const CDuiString& name, const CDuiString& value) override;

  private:
    DWORD disabledTextColor_ = 0;
};

class DUILIB_EXPORT CTextUI : public CLabelUI {
  public:
    LPCWSTR GetClass() const override;
    LPVOID GetInterface(LPCWSTR name) override;
};

class DUILIB_EXPORT CButtonUI : public CLabelUI {
  public:
    LPCWSTR GetClass() const override;
    LPVOID GetInterface(LPCWSTR name) override;
    bool Activate() override;
};

class DUILIB_EXPORT COptionUI : public CButtonUI {
  public:
    LPCWSTR GetClass() const override;
    LPVOID GetInterface(LPCWSTR name) override;
    bool Activate() override;
    bool IsSelected() const { return selected_; }
    void Selected(bool selected) { selected_ = selected; }
    void SetAttribute(const CDuiString& name, const CDuiString& value) override;

  private:
    bool selected_ = false;
};

class DUILIB_EXPORT CCheckBoxUI : public COptionUI {
  public:
    LPCWSTR GetClass() const override;
    LPVOID GetInterface(LPCWSTR name) override;
};

// A text field the user types into (TestDriver::Type); its text is GetText.
class DUILIB_EXPORT CRichEditUI : public CControlUI {
  public:
    LPCWSTR GetClass() const override;
    LPVOID GetInterface(LPCWSTR name) override;
};

class DUILIB_EXPORT CProgressUI : public CLabelUI {
  public:
    LPCWSTR GetClass() const override;
    LPVOID GetInterface(LPCWSTR name) override;
    int GetValue() const { return value_; }
    void SetValue(int value);
    void SetAttribute(const CDuiString& name, const CDuiString& value) override;

  private:
    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
};

class DUILIB_EXPORT CContainerUI : public CControlUI {
  public:
    LPCWSTR GetClass() const override;
    LPVOID GetInterface(LPCWSTR name) override;
    void Add(std::unique_ptr<CControlUI> control) { items_.push_back(std::move(control)); }
    int GetCount() const { return static_cast<int>(items_.size()); }
    CControlUI* FindControl(const CDuiString& name) override;

  protected:
    std::vector<std::unique_ptr<CControlUI>> items_;
};

class DUILIB_EXPORT CTabLayoutUI : public CContainerUI {
  public:
    LPCWSTR GetClass() const override;
    LPVOID GetInterface(LPCWSTR name) override;
    bool SelectItem(int index);
    int GetCurSel() const { return current_; }
    void SetAttribute(const CDuiString& name, const CDuiString& value) override;

  private:
    int current_ = 0;
};

struct TNotifyUI {
    CDuiString sType;
    CDuiString sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class DUILIB_EXPORT INotifyUI {
  public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

class DUILIB_EXPORT CPaintManagerUI {
  public:
    static void SetInstance(HINSTANCE instance);
    static HINSTANCE GetInstance();
    // The folder (a Windows path ending in "\") that skin files are named under.
    static void SetResourcePath(LPCWSTR path);
    static CDuiString GetResourcePath();
    // Runs the UI thread's loop until PostQuitMessage.
    static void MessageLoop();

    CControlUI* FindControl(LPCWSTR name) const;
    void AttachRoot(std::unique_ptr<CControlUI> root);
    CControlUI* GetRoot() const { return root_.get(); }
    void AddNotifier(INotifyUI* notifier) { notifier_ = notifier; }
    void SendNotify(CControlUI* sender, LPCWSTR type, WPARAM wParam = 0, LPARAM lParam = 0);

  private:
    std::unique_ptr<CControlUI> root_;
    INotifyUI* notifier_ = nullptr;
};

// The string tables: "<folder><language>.xml" with <string name="ID">text</string> entries; a
// language without a table falls back to "en-US".
class DUILIB_EXPORT UICulture {
  public:
    static UICulture* GetInstance();
    void SetResourceFolder(const CDuiString& folder);
    // Selects the language; with reload the table is read at once.
    void SetLanguage(const CDuiString& language, bool reload);
    CDuiString GetLanguage() const;
    // The text of the id in the selected language; empty when the table has none.
    CDuiString GetString(const CDuiString& id) const;

  private:
    void Load() REQUIRES(mutex_);
    mutable locking::Mutex mutex_;
    CDuiString folder_ GUARDED_BY(mutex_);
    CDuiString language_ GUARDED_BY(mutex_) = L"en-US";
    std::vector<std::pair<CDuiString, CDuiString>> strings_ GUARDED_BY(mutex_);
    bool loaded_ GUARDED_BY(mutex_) = false;
};

// Hands work to the UI thread (the thread running the message loop).
class DUILIB_EXPORT UIMainQueue {
  public:
    static UIMainQueue* getInstance();
    void dispatch(std::function<void()> task);
};

class DUILIB_EXPORT CWindowWnd {
  public:
    CWindowWnd();
    virtual ~CWindowWnd();
    virtual LPCWSTR GetWindowClassName() const = 0;
    // Makes the window and sends it WM_CREATE; the HWND is null when OnCreate failed (-1).
    HWND Create(HWND parent, LPCWSTR name, DWORD style, DWORD exStyle, int x = CW_USEDEFAULT,
                int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);
    HWND GetHWND() const { return hwnd_; }
    void SetIcon(UINT resourceId) { icon_ = resourceId; }
    UINT GetIcon() const { return icon_; }
    void CenterWindow() { centred_ = true; }
    void ShowWindow(bool show = true, bool takeFocus = true);
    bool IsShown() const { return shown_; }
    // Asks the window to close: WM_CLOSE reaches it on the UI thread, from any thread.
    void Close(UINT result = IDOK);
    bool IsClosed() const { return closed_; }
    UINT GetCloseResult() const { return closeResult_; }
    const CDuiString& GetWindowName() const { return windowName_; }
    DWORD GetStyle() const { return style_; }

  protected:
    virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void Destroy();

    HWND hwnd_ = nullptr;
    CDuiString windowName_;
    DWORD style_ = 0;
    UINT icon_ = 0;
    bool centred_ = false;
    // Read by drivers on other threads.
    std::atomic<bool> shown_{false};
    std::atomic<bool> closed_{false};
    UINT closeResult_ = 0;
};

class DUILIB_EXPORT WindowImplBase : public CWindowWnd, public INotifyUI {
  public:
    WindowImplBase();
    ~WindowImplBase() override;
    virtual CDuiString GetSkinFile() = 0;
    virtual LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnClose(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    void Notify(TNotifyUI& msg) override;
    virtual void OnClick(TNotifyUI& msg);
    CPaintManagerUI& GetPaintManager() { return m_pm; }

  protected:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    CPaintManagerUI m_pm;
};

// Drives the shown window from another thread as a user would; every call runs on the UI thread and
// waits for it (false, -1 or empty when the loop does not answer within the time-out).
class DUILIB_EXPORT TestDriver {
  public:
    static constexpr int kTimeoutMs = 60000;
    explicit TestDriver(int timeoutMs = kTimeoutMs) : timeoutMs_(timeoutMs) {}
    bool WaitForWindow() const;
    bool Click(const CDuiString& name) const;
    bool RequestClose() const;
    bool Type(const CDuiString& name, const CDuiString& text) const;
    int Page(const CDuiString& tab) const;
    int Value(const CDuiString& progress) const;
    CDuiString Text(const CDuiString& name) const;
    bool IsEnabled(const CDuiString& name) const;
    bool IsSelected(const CDuiString& name) const;
    long long DisabledTextColor(const CDuiString& name) const;
    bool Exists(const CDuiString& name) const;
    // Polls the condition on the UI thread until it holds or the time-out passes.
    bool WaitUntil(const std::function<bool()>& condition) const;
    // Lines: "click NAME", "close", "type NAME TEXT", "wait-page TAB N", "wait-text NAME TEXT",
    // "wait-enabled NAME", "wait-closed". Stops at the first line that fails; each line's outcome
    // ("ok LINE" / "failed LINE") is appended to reportFile when given. True when all passed.
    bool RunScript(const std::string& scriptFile, const std::string& reportFile) const;

  private:
    friend class CPaintManagerUI;
    // The driver of a program's script, told when the program's message loop has ended.
    TestDriver(int timeoutMs, const std::atomic<bool>* loopEnded)
        : timeoutMs_(timeoutMs), loopEnded_(loopEnded) {}
    bool OnUi(const std::function<void()>& work) const;
    // Nothing more can happen on the UI thread: a wait for it ends at once.
    bool LoopEnded() const { return loopEnded_ && loopEnded_->load(); }
    int timeoutMs_;
    const std::atomic<bool>* loopEnded_ = nullptr;
};

} // namespace DuiLib
