// The headless window framework. State: the process's instance and resource path, the culture
// object's table, and the window the driver acts on (the last one created that is not destroyed).
#include "UIlib.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <tinyxml2.h>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/ui_loop.h"
#include "platform/locking.h"

namespace DuiLib {
namespace {

locking::Mutex g_stateMutex;
HINSTANCE g_instance GUARDED_BY(g_stateMutex) = nullptr;
CDuiString g_resourcePath GUARDED_BY(g_stateMutex);
WindowImplBase* g_window = nullptr; // touched on the UI thread, and under the lock

bool Is(LPCWSTR name, LPCWSTR kind) {
    return name && std::wstring(name) == kind;
}

bool ParseBool(const CDuiString& value) {
    return value == L"true" || value == L"1";
}

DWORD ParseColor(const CDuiString& value) {
    std::wstring v = value;
    if (!v.empty() && v[0] == L'#')
        v = v.substr(1);
    return static_cast<DWORD>(std::wcstoul(v.c_str(), nullptr, 16));
}

std::unique_ptr<CControlUI> MakeControl(const std::string& tag) {
    if (tag == "Label")
        return std::make_unique<CLabelUI>();
    if (tag == "Text")
        return std::make_unique<CTextUI>();
    if (tag == "Button")
        return std::make_unique<CButtonUI>();
    if (tag == "Option")
        return std::make_unique<COptionUI>();
    if (tag == "CheckBox")
        return std::make_unique<CCheckBoxUI>();
    if (tag == "RichEdit")
        return std::make_unique<CRichEditUI>();
    if (tag == "Progress")
        return std::make_unique<CProgressUI>();
    if (tag == "TabLayout")
        return std::make_unique<CTabLayoutUI>();
    if (tag == "VerticalLayout" || tag == "HorizontalLayout" || tag == "Container")
        return std::make_unique<CContainerUI>();
    return std::make_unique<CControlUI>();
}

std::unique_ptr<CControlUI> Build(const tinyxml2::XMLElement* element, CPaintManagerUI* manager) {
    auto control = MakeControl(element->Name());
    control->SetManager(manager);
    for (auto* a = element->FirstAttribute(); a; a = a->Next())
        control->SetAttribute(platform::Utf8ToWide(a->Name()), platform::Utf8ToWide(a->Value()));
    if (auto* container = static_cast<CContainerUI*>(control->GetInterface(DUI_CTR_CONTAINER))) {
        for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
            container->Add(Build(child, manager));
    }
    return control;
}

} // namespace

// ---- controls

CControlUI::CControlUI() = default;
CControlUI::~CControlUI() = default;
LPCWSTR CControlUI::GetClass() const {
    return L"ControlUI";
}
LPVOID CControlUI::GetInterface(LPCWSTR name) {
    return Is(name, DUI_CTR_CONTROL) ? this : nullptr;
}
bool CControlUI::Activate() {
    return enabled_ && visible_;
}
void CControlUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
    if (name == L"name")
        name_ = value;
    else if (name == L"text")
        text_ = value;
    else if (name == L"enabled")
        enabled_ = ParseBool(value);
    else if (name == L"visible")
        visible_ = ParseBool(value);
}
CControlUI* CControlUI::FindControl(const CDuiString& name) {
    return name_ == name ? this : nullptr;
}

LPCWSTR CLabelUI::GetClass() const {
    return L"LabelUI";
}
LPVOID CLabelUI::GetInterface(LPCWSTR name) {
    return Is(name, DUI_CTR_LABEL) ? this : CControlUI::GetInterface(name);
}
void CLabelUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
    if (name == L"disabledtextcolor")
        disabledTextColor_ = ParseColor(value);
    else
        CControlUI::SetAttribute(name, value);
}

LPCWSTR CTextUI::GetClass() const {
    return L"TextUI";
}
LPVOID CTextUI::GetInterface(LPCWSTR name) {
    return Is(name, DUI_CTR_TEXT) ? this : CLabelUI::GetInterface(name);
}

LPCWSTR CButtonUI::GetClass() const {
    return L"ButtonUI";
}
LPVOID CButtonUI::GetInterface(LPCWSTR name) {
    return Is(name, DUI_CTR_BUTTON) ? this : CLabelUI::GetInterface(name);
}
bool CButtonUI::Activate() {
    if (!CControlUI::Activate())
        return false;
    if (manager_)
        manager_->SendNotify(this, DUI_MSGTYPE_CLICK);
    return true;
}

LPCWSTR COptionUI::GetClass() const {
    return L"OptionUI";
}
LPVOID COptionUI::GetInterface(LPCWSTR name) {
    return Is(name, DUI_CTR_OPTION) ? this : CButtonUI::GetInterface(name);
}
bool COptionUI::Activate() {
    if (!CButtonUI::Activate())
        return false;
    selected_ = !selected_;
    if (manager_)
        manager_->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
    return true;
}
void COptionUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
    if (name == L"selected")
        selected_ = ParseBool(value);
    else
        CButtonUI::SetAttribute(name, value);
}

LPCWSTR CCheckBoxUI::GetClass() const {
    return L"CheckBoxUI";
}
LPVOID CCheckBoxUI::GetInterface(LPCWSTR name) {
    return Is(name, DUI_CTR_CHECKBOX) ? this : COptionUI::GetInterface(name);
}

LPCWSTR CRichEditUI::GetClass() const {
    return L"RichEditUI";
}
LPVOID CRichEditUI::GetInterface(LPCWSTR name) {
    return Is(name, DUI_CTR_RICHEDIT) ? this : CControlUI::GetInterface(name);
}

LPCWSTR CProgressUI::GetClass() const {
    return L"ProgressUI";
}
LPVOID CProgressUI::GetInterface(LPCWSTR name) {
    return Is(name, DUI_CTR_PROGRESS) ? this : CLabelUI::GetInterface(name);
}
void CProgressUI::SetValue(int value) {
    value_ = std::max(min_, std::min(max_, value));
}
void CProgressUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
    if (name == L"min")
        min_ = std::stoi(value);
    else if (name == L"max")
        max_ = std::stoi(value);
    else if (name == L"value")
        SetValue(std::stoi(value));
    else
        CLabelUI::SetAttribute(name, value);
}

LPCWSTR CContainerUI::GetClass() const {
    return L"ContainerUI";
}
LPVOID CContainerUI::GetInterface(LPCWSTR name) {
    return Is(name, DUI_CTR_CONTAINER) ? this : CControlUI::GetInterface(name);
}
CControlUI* CContainerUI::FindControl(const CDuiString& name) {
    if (name_ == name)
        return this;
    for (auto& item : items_)
        if (auto* found = item->FindControl(name))
            return found;
    return nullptr;
}

LPCWSTR CTabLayoutUI::GetClass() const {
    return L"TabLayoutUI";
}
LPVOID CTabLayoutUI::GetInterface(LPCWSTR name) {
    return Is(name, DUI_CTR_TABLAYOUT) ? this : CContainerUI::GetInterface(name);
}
bool CTabLayoutUI::SelectItem(int index) {
    if (index < 0 || index >= GetCount())
        return false;
    current_ = index;
    return true;
}
void CTabLayoutUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
    if (name == L"selectedid")
        current_ = std::stoi(value);
    else
        CContainerUI::SetAttribute(name, value);
}

// ---- paint manager

void CPaintManagerUI::SetInstance(HINSTANCE instance) {
    locking::MutexLock lock(g_stateMutex);
    g_instance = instance;
}
HINSTANCE CPaintManagerUI::GetInstance() {
    locking::MutexLock lock(g_stateMutex);
    return g_instance;
}
void CPaintManagerUI::SetResourcePath(LPCWSTR path) {
    locking::MutexLock lock(g_stateMutex);
    g_resourcePath = path ? path : L"";
    if (!g_resourcePath.empty() && g_resourcePath.back() != L'\\')
        g_resourcePath += L'\\';
}
CDuiString CPaintManagerUI::GetResourcePath() {
    locking::MutexLock lock(g_stateMutex);
    return g_resourcePath;
}
void CPaintManagerUI::MessageLoop() {
    std::thread script;
    std::future<void> scriptEnded;
    auto loopEnded = std::make_shared<std::atomic<bool>>(false);
    const char* scriptFile = std::getenv("RELOCRA_UI_SCRIPT");
    if (scriptFile && *scriptFile) {
        std::string report = std::getenv("RELOCRA_UI_REPORT") ? std::getenv("RELOCRA_UI_REPORT") : "";
        std::promise<void> ended;
        scriptEnded = ended.get_future();
        script = std::thread(
            [file = std::string(scriptFile), report, loopEnded, ended = std::move(ended)]() mutable {
                TestDriver(TestDriver::kTimeoutMs, loopEnded.get()).RunScript(file, report);
                ended.set_value();
            });
    }
    platform::ui::RunMessageLoop();
    if (script.joinable()) {
        // The action that ended the loop (a close, a click that closes) still writes its line before the
        // program ends; a script that would wait on has its waits end at once, and is given up after a while.
        *loopEnded = true;
        if (scriptEnded.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
            script.join();
        else
            script.detach();
    }
}
CControlUI* CPaintManagerUI::FindControl(LPCWSTR name) const {
    return root_ && name ? root_->FindControl(name) : nullptr;
}
void CPaintManagerUI::AttachRoot(std::unique_ptr<CControlUI> root) {
    root_ = std::move(root);
}
void CPaintManagerUI::SendNotify(CControlUI* sender, LPCWSTR type, WPARAM wParam, LPARAM lParam) {
    if (!notifier_)
        return;
    TNotifyUI msg;
    msg.sType = type ? type : L"";
    msg.pSender = sender;
    msg.wParam = wParam;
    msg.lParam = lParam;
    notifier_->Notify(msg);
}

// ---- culture

UICulture* UICulture::GetInstance() {
    static auto* culture = new UICulture();
    return culture;
}
void UICulture::SetResourceFolder(const CDuiString& folder) {
    locking::MutexLock lock(mutex_);
    folder_ = folder;
    loaded_ = false;
}
void UICulture::SetLanguage(const CDuiString& language, bool reload) {
    locking::MutexLock lock(mutex_);
    language_ = language;
    loaded_ = false;
    if (reload)
        Load();
}
CDuiString UICulture::GetLanguage() const {
    locking::MutexLock lock(mutex_);
    return language_;
}
void UICulture::Load() {
    strings_.clear();
    loaded_ = true;
    for (const CDuiString& language : {language_, CDuiString(L"en-US")}) {
        auto mapped = platform::MapPath(folder_ + language + L".xml");
        if (!mapped)
            continue;
        tinyxml2::XMLDocument doc;
        if (doc.LoadFile(mapped->c_str()) != tinyxml2::XML_SUCCESS)
            continue;
        auto* root = doc.RootElement();
        for (auto* s = root ? root->FirstChildElement("string") : nullptr; s;
             s = s->NextSiblingElement("string"))
            if (s->Attribute("name"))
                strings_.emplace_back(platform::Utf8ToWide(s->Attribute("name")),
                                      platform::Utf8ToWide(s->GetText() ? s->GetText() : ""));
        return;
    }
}
CDuiString UICulture::GetString(const CDuiString& id) const {
    locking::MutexLock lock(mutex_);
    if (!loaded_)
        const_cast<UICulture*>(this)->Load();
    for (auto& [key, text] : strings_)
        if (key == id)
            return text;
    return L"";
}

// ---- UI queue

UIMainQueue* UIMainQueue::getInstance() {
    static auto* queue = new UIMainQueue();
    return queue;
}
void UIMainQueue::dispatch(std::function<void()> task) {
    platform::ui::PostToUiThread(std::move(task));
}

// ---- windows

CWindowWnd::CWindowWnd() = default;
CWindowWnd::~CWindowWnd() = default;

HWND CWindowWnd::Create(HWND, LPCWSTR name, DWORD style, DWORD, int, int, int, int) {
    windowName_ = name ? name : L"";
    style_ = style;
    closed_ = false;
    static std::atomic<uintptr_t> next{0x10010};
    hwnd_ = reinterpret_cast<HWND>(next.fetch_add(0x10));
    if (HandleMessage(WM_CREATE, 0, 0) == -1)
        hwnd_ = nullptr;
    return hwnd_;
}
void CWindowWnd::ShowWindow(bool show, bool) {
    shown_ = show && hwnd_;
}
void CWindowWnd::Close(UINT result) {
    platform::ui::PostToUiThread([this, result] {
        if (!hwnd_ || closed_)
            return;
        closeResult_ = result;
        HandleMessage(WM_CLOSE, result, 0);
    });
}
LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CLOSE)
        Destroy();
    return 0;
}
void CWindowWnd::Destroy() {
    closed_ = true;
    shown_ = false;
}

WindowImplBase::WindowImplBase() = default;
WindowImplBase::~WindowImplBase() {
    locking::MutexLock lock(g_stateMutex);
    if (g_window == this)
        g_window = nullptr;
}

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    BOOL handled = TRUE;
    LRESULT result = 0;
    switch (msg) {
    case WM_CREATE:
        result = OnCreate(msg, wParam, lParam, handled);
        break;
    case WM_CLOSE:
        result = OnClose(msg, wParam, lParam, handled);
        break;
    default:
        handled = FALSE;
    }
    if (handled)
        return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    m_pm.AddNotifier(this);
    auto mapped = platform::MapPath(CPaintManagerUI::GetResourcePath() + GetSkinFile());
    tinyxml2::XMLDocument doc;
    if (!mapped || doc.LoadFile(mapped->c_str()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
        return -1; // no skin, no window
    auto root = std::make_unique<CContainerUI>();
    root->SetManager(&m_pm);
    for (auto* child = doc.RootElement()->FirstChildElement(); child; child = child->NextSiblingElement())
        root->Add(Build(child, &m_pm));
    m_pm.AttachRoot(std::move(root));
    locking::MutexLock lock(g_stateMutex);
    g_window = this;
    return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE; // the default processing destroys the window
    return 0;
}

void WindowImplBase::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK)
        OnClick(msg);
}

void WindowImplBase::OnClick(TNotifyUI&) {}

// ---- test driver

bool TestDriver::OnUi(const std::function<void()>& work) const {
    // The work refers to the caller's locals: once the caller gave up waiting it must not run.
    struct Shared {
        locking::Mutex mutex;
        bool abandoned = false;
        std::promise<void> done;
    };
    auto shared = std::make_shared<Shared>();
    auto future = shared->done.get_future();
    platform::ui::PostToUiThread([work, shared] {
        locking::MutexLock lock(shared->mutex);
        if (shared->abandoned)
            return;
        work();
        shared->done.set_value();
    });
    // Work still queued when the loop ends is never run.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    while (!LoopEnded() && std::chrono::steady_clock::now() < until)
        if (future.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready)
            return true;
    locking::MutexLock lock(shared->mutex);
    shared->abandoned = true;
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

namespace {
template <class T> T* Find(const CDuiString& name, LPCWSTR kind = DUI_CTR_CONTROL) {
    locking::MutexLock lock(g_stateMutex);
    if (!g_window || g_window->IsClosed())
        return nullptr;
    CControlUI* c = g_window->GetPaintManager().FindControl(name.c_str());
    return c ? static_cast<T*>(c->GetInterface(kind)) : nullptr;
}
} // namespace

bool TestDriver::WaitForWindow() const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    while (!LoopEnded() && std::chrono::steady_clock::now() < until) {
        {
            locking::MutexLock lock(g_stateMutex);
            if (g_window && g_window->IsShown())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
bool TestDriver::Click(const CDuiString& name) const {
    bool ok = false;
    return OnUi([&] {
               if (auto* c = Find<CControlUI>(name))
                   ok = c->Activate() || true;
           }) &&
           ok;
}
bool TestDriver::RequestClose() const {
    bool ok = false;
    bool answered = OnUi([&] {
        locking::MutexLock lock(g_stateMutex);
        if (g_window && !g_window->IsClosed()) {
            g_window->Close(IDOK);
            ok = true;
        }
    });
    return answered && ok;
}
bool TestDriver::Type(const CDuiString& name, const CDuiString& text) const {
    bool ok = false;
    return OnUi([&] {
               if (auto* c = Find<CControlUI>(name); c && c->IsEnabled()) {
                   c->SetText(text);
                   locking::MutexLock lock(g_stateMutex);
                   g_window->GetPaintManager().SendNotify(c, DUI_MSGTYPE_TEXTCHANGED);
                   ok = true;
               }
           }) &&
           ok;
}
int TestDriver::Page(const CDuiString& tab) const {
    int page = -1;
    OnUi([&] {
        if (auto* t = Find<CTabLayoutUI>(tab, DUI_CTR_TABLAYOUT))
            page = t->GetCurSel();
    });
    return page;
}
int TestDriver::Value(const CDuiString& progress) const {
    int value = -1;
    OnUi([&] {
        if (auto* p = Find<CProgressUI>(progress, DUI_CTR_PROGRESS))
            value = p->GetValue();
    });
    return value;
}
CDuiString TestDriver::Text(const CDuiString& name) const {
    CDuiString text;
    OnUi([&] {
        if (auto* c = Find<CControlUI>(name))
            text = c->GetText();
    });
    return text;
}
bool TestDriver::IsEnabled(const CDuiString& name) const {
    bool enabled = false;
    OnUi([&] {
        if (auto* c = Find<CControlUI>(name))
            enabled = c->IsEnabled();
    });
    return enabled;
}
bool TestDriver::IsSelected(const CDuiString& name) const {
    bool selected = false;
    OnUi([&] {
        if (auto* o = Find<COptionUI>(name, DUI_CTR_OPTION))
            selected = o->IsSelected();
    });
    return selected;
}
long long TestDriver::DisabledTextColor(const CDuiString& name) const {
    long long color = -1;
    OnUi([&] {
        if (auto* l = Find<CLabelUI>(name, DUI_CTR_LABEL))
            color = l->GetDisabledTextColor();
    });
    return color;
}
bool TestDriver::Exists(const CDuiString& name) const {
    bool exists = false;
    OnUi([&] { exists = Find<CControlUI>(name) != nullptr; });
    return exists;
}
bool TestDriver::WaitUntil(const std::function<bool()>& condition) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    while (!LoopEnded() && std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool TestDriver::RunScript(const std::string& scriptFile, const std::string& reportFile) const {
    std::ifstream in(scriptFile);
    std::ofstream report;
    if (!reportFile.empty())
        report.open(reportFile, std::ios::app);
    if (!WaitForWindow()) {
        if (report)
            report << "failed no window" << std::endl;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::istringstream words(line);
        std::string verb, name;
        words >> verb >> name;
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ')
            rest = rest.substr(1);
        CDuiString wname = platform::Utf8ToWide(name), wrest = platform::Utf8ToWide(rest);
        bool ok = false;
        if (verb == "click")
            ok = Click(wname);
        else if (verb == "close")
            ok = RequestClose();
        else if (verb == "type")
            ok = Type(wname, wrest);
        else if (verb == "wait-page")
            ok = WaitUntil([&] { return Page(wname) == std::stoi(rest); });
        else if (verb == "wait-text")
            ok = WaitUntil([&] { return Text(wname) == wrest; });
        else if (verb == "wait-enabled")
            ok = WaitUntil([&] { return IsEnabled(wname); });
        if (report)
            report << (ok ? "ok " : "failed ") << line << std::endl;
        if (!ok)
            return false;
    }
    return true;
}

} // namespace DuiLib
