#include "QotaCfgMgr.h"

#include <climits>
#include <cstdlib>
#include <exception>

#include "DEFile.h"
#include "QrXMLDocument.h"
#include "QrXmlElement.h"
#include "SkywardLog.h"
#include "errhandlingapi.h"
#include "libloaderapi.h"

using Skyward::detail::Log;

namespace {
// What atoi reads (leading white space, a sign, the leading digits; 0 for none), kept within int
// instead of overflowing.
int LeadingInt(const std::string& text) {
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
} // namespace

QotaCfgMgr* QotaCfgMgr::GetInstance() {
    static QotaCfgMgr instance;
    return &instance;
}

QotaCfgMgr::~QotaCfgMgr() = default;

QotaCfgMgr::QotaCfgMgr() {
    // The configuration belongs to the library, wherever the program that loaded it lives.
    char buffer[MAX_PATH] = {};
    HMODULE module = GetModuleHandleA("Skyward.dll");
    DWORD length = module ? GetModuleFileNameA(module, buffer, MAX_PATH) : 0;
    std::string folder = length ? std::string(buffer, length) : std::string();
    size_t slash = folder.find_last_of('\\');
    if (length == 0 || length >= MAX_PATH || slash == std::string::npos) {
        Log(LOG_LEVEL_ERROR, "failed to get module path, errcode: " + std::to_string(GetLastError()),
            L"QotaCfgMgr::QotaCfgMgr");
        return;
    }
    std::string path = folder.substr(0, slash) + "\\config\\qotacfg.xml";
    if (DE::FileExists(path))
        ReadConfigFile(path);
    else
        Log(LOG_LEVEL_ERROR, "the file is not exist: " + path, L"QotaCfgMgr::QotaCfgMgr");
}

std::string QotaCfgMgr::GetHostUrl() const {
    return hostUrl_;
}

std::string QotaCfgMgr::GetCheckUrl() const {
    return checkUrl_;
}

int QotaCfgMgr::GetQueryNums() const {
    return queryNums_;
}

void QotaCfgMgr::ReadConfigFile(const std::string& path) {
    try {
        QrXMLDocument document;
        if (document.LoadFile(path) != 0) {
            Log(LOG_LEVEL_ERROR, "load xml file failed", L"QotaCfgMgr::ReadConfigFile");
            return;
        }
        QrXmlElement root = document.RootElement();
        if (root.IsElementNull())
            return;
        ReadUrls(root);
        QrXmlElement check = root.FirstNode("QOTACheckURL");
        if (!check.IsElementNull())
            checkUrl_ = check.Value();
        QrXmlElement nums = root.FirstNode("QueryNums");
        if (!nums.IsElementNull())
            queryNums_ = LeadingInt(nums.Value());
    } catch (const std::exception&) {
        Log(LOG_LEVEL_ERROR, "throw an exception.", L"QotaCfgMgr::ReadConfigFile");
    }
}

void QotaCfgMgr::ReadUrls(QrXmlElement& root) {
    QrXmlElement host = root.FirstNode("QOTAZocenterHostURL");
    hostUrl_ = host.IsElementNull() ? std::string() : host.Value();
}
