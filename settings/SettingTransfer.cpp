#include "SettingTransfer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <set>

#include "BasicApi.h"
#include "PrefsyncLog.h"
#include "QrXMLDocument.h"
#include "QrXmlElement.h"
#include "SettingKinds.h"
#include "SettingsService.h"
#include "combaseapi.h"
#include "fileapi.h"
#include "crt_time.h"
#include "platform/text.h"
#include "shlobj.h"

namespace {

using prefsync_log::Failure;
using prefsync_log::Progress;
using Files = std::map<std::wstring, std::vector<std::wstring>>;

// Releases a receive buffer exactly once, on every path.
struct Buffer {
    char* data = nullptr;
    unsigned long long length = 0;
    ~Buffer() { Release(); }
    void Release() {
        delete[] data;
        data = nullptr;
    }
    // The payload as text, up to its first NUL and never beyond its length.
    std::string Text() const {
        if (!data)
            return {};
        const void* nul = std::memchr(data, '\0', static_cast<size_t>(length));
        size_t size =
            nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : static_cast<size_t>(length);
        return std::string(data, size);
    }
};

int SendText(SendTlvCallback send, SettingTlvType type, const std::string& text) {
    return send(type, text.c_str(), static_cast<unsigned int>(text.size() + 1));
}

// The one setting whose files travel with it; the others carry their values in the XML.
const wchar_t* const kFileSetting = L"wallpaper";

// A file name the new PC may create inside its folder: a plain name, no folder, drive or stream,
// and none of the names Windows reserves for devices.
bool PlainFileName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L".." || name.find_first_of(L":\\/") != std::wstring::npos)
        return false;
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    stem = platform::Upcase(stem);
    static const wchar_t* const reserved[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* r : reserved)
        if (stem == r)
            return false;
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
        stem[3] >= L'1' && stem[3] <= L'9')
        return false;
    return true;
}

std::wstring FileNameOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
}

// Whether a file is small enough for one file frame; a file whose size cannot be had is left to the read.
bool FitsAFrame(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &facts))
        return true;
    uint64_t size = (static_cast<uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
    return size <= kMaxSettingFileSize;
}

std::wstring PicturesFolder() {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_Pictures, 0, nullptr, &path);
    std::wstring folder = SUCCEEDED(hr) && path ? path : L"";
    CoTaskMemFree(path);
    return folder;
}

} // namespace

std::string FormatLocalTime(int64_t time) {
    if (time == -1)
        return {};
    struct tm local {};
    __time64_t value = time;
    if (_localtime64_s(&local, &value) != 0)
        return {};
    char buffer[100] = {};
    size_t n = std::strftime(buffer, sizeof(buffer), "%Y%m%d%H%M%S", &local);
    return std::string(buffer, n);
}

// ---- The old PC ----

SettingTransferClient& SettingTransferClient::GetInstance() {
    static SettingTransferClient instance;
    return instance;
}

void SettingTransferClient::SetTimeOut(int milliseconds) {
    if (socketTimeOut)
        socketTimeOut(milliseconds);
}

void SettingTransferClient::SendSetting() {
    const wchar_t* function = L"SettingTransferClient::SendSetting";
    auto& service = SettingsService::Prefsync::GetInstance();
    Progress(L"start send setting", function);
    // Settings an earlier run applied are named to the new PC, for its results, though none is sent.
    bool need = !service.selectedSettings.empty() || !service.settledSettings.empty();
    SendIfNeedTransfer(need);
    if (!need) {
        Progress(L"no setting need transfer", function);
        return;
    }
    service.Notify(SETTING_STAGE_SEND_START, 0);
    if (!SendFileMap())
        return;
    service.SetAllResultType(Model::Setting::SETTING_RESULT_TRANSFERRING);
    int r = SendSettingFiles();
    // A link that keeps failing is given up after a few passes; the XML still goes out, so the
    // settings that need no file are applied.
    for (int repeat = 0; r == 1; ++repeat) {
        if (repeat == kSettingFilePassRepeats) {
            Failure(L"setting files given up after repeated link failures", function);
            r = -1;
            break;
        }
        Progress(L"reconnect socket", function);
        if (reConnectSocketSync)
            reConnectSocketSync();
        r = SendSettingFiles();
    }
    if (r == -2) {
        Progress(L"USER CANCEL", function);
        service.SetAllResultType(Model::Setting::SETTING_RESULT_CANCELED);
    } else {
        SendSettingAttribute();
        SetTimeOut(60000);
        RecvSettingTransferResult();
    }
    SetTimeOut(10000);
    service.Notify(SETTING_STAGE_SEND_END, 0);
    Progress(L"end send setting", function);
}

void SettingTransferClient::SendIfNeedTransfer(bool need) {
    const wchar_t* function = L"SettingTransferClient::SendIfNeedTransfer";
    Progress(L"start send if need transfer", function);
    if (!sendTlv) {
        Failure(L"sendTlv is nullptr", function);
        return;
    }
    if (SendText(sendTlv, SETTING_NEED_TRANSFER, need ? "1" : "0") != 0)
        Failure(L"send if need transfer failed", function);
    Progress(L"end send if need transfer", function);
}

bool SettingTransferClient::SendFileMap() {
    const wchar_t* function = L"SettingTransferClient::SendFileMap";
    Progress(L"start send file map", function);
    Files files = SettingsService::Prefsync::GetInstance().settingFilesMap;
    if (files.empty())
        Progress(L"no setting file need send", function);
    std::string json;
    if (!BasicApi::SettingMapToJson(files, json)) {
        Failure(L"map to json failed", function);
        return false;
    }
    if (!sendTlv) {
        Failure(L"sendTlv is nullptr", function);
        return false;
    }
    if (SendText(sendTlv, SETTING_FILE_MAP, json) != 0) {
        Failure(L"send setting file failed", function);
        return false;
    }
    Progress(L"end send file map", function);
    return true;
}

int SettingTransferClient::SendSettingFiles() {
    const wchar_t* function = L"SettingTransferClient::SendSettingFiles";
    auto& service = SettingsService::Prefsync::GetInstance();
    Progress(L"start send setting files", function);
    Files files = service.settingFilesMap;
    Progress(L"settingFilesMap size=" + std::to_wstring(files.size()), function);
    for (const auto& [name, paths] : files) {
        for (const auto& path : paths) {
            if (!sendTlv) {
                Failure(L"sendTlv is nullptr", function);
                return -1;
            }
            char* data = nullptr;
            uint64_t size = 0;
            // A file beyond the frame limit is not read at all: the new PC would not take it.
            bool fits = FitsAFrame(path);
            bool read = fits && BasicApi::FileRead(path, &data, size);
            std::unique_ptr<char[]> owned(data);
            int r;
            if (!read || size > kMaxSettingFileSize) {
                // The new PC expects a frame for every listed file: an empty one keeps both sides at
                // the same file, and the setting is marked as not read.
                Failure(fits ? L"FileRead failed" : L"setting file beyond the frame limit, not sent: " + path,
                        function);
                auto it = service.selectedSettings.find(name);
                if (it != service.selectedSettings.end())
                    it->second->SetResultType(Model::Setting::SETTING_RESULT_GET_FAILED);
                r = sendTlv(SETTING_FILE, "", 0);
            } else {
                r = sendTlv(SETTING_FILE, owned.get(), static_cast<unsigned int>(size));
            }
            if (r != 0) {
                Failure(L"send setting file failed", function);
                return r;
            }
        }
    }
    Progress(L"end send setting files", function);
    return 0;
}

void SettingTransferClient::SendSettingAttribute() {
    const wchar_t* function = L"SettingTransferClient::SendSettingAttribute";
    Progress(L"start send setting attribute", function);
    std::string xml = SettingsService::Prefsync::GetInstance().settingAttribute;
    if (!sendTlv)
        Failure(L"sendTlv is nullptr", function);
    else if (SendText(sendTlv, SETTING_ATTRIBUTE, xml) != 0)
        Failure(L"send setting attribute failed", function);
    Progress(L"end send setting attribute", function);
}

int SettingTransferClient::RecvSettingTransferResult() {
    const wchar_t* function = L"SettingTransferClient::RecvSettingTransferResult";
    Progress(L"start recv transfer result", function);
    if (!recvTlv) {
        Failure(L"recvTlv is nullptr", function);
        return -1;
    }
    Buffer buffer;
    if (recvTlv(SETTING_TRANSFER_RESULT, &buffer.data, buffer.length) != 0) {
        Failure(L"RecvSettingTransferResult failed", function);
        return 0;
    }
    std::map<std::wstring, int> results;
    if (!BasicApi::SettingResultJsonToMap(results, buffer.Text()))
        Failure(L"SettingResultJsonToMap failed", function);
    // The peer's numbers reach the task database and the host: only result types are taken.
    for (auto it = results.begin(); it != results.end();)
        it = it->second < Model::Setting::SETTING_RESULT_NONE ||
                     it->second > Model::Setting::SETTING_RESULT_CANCELED
                 ? results.erase(it)
                 : std::next(it);
    SettingsService::Prefsync::GetInstance().UpdateSettingResults(results);
    Progress(L"end recv transfer result", function);
    return 1;
}

// ---- The new PC ----

SettingTransferServer& SettingTransferServer::GetInstance() {
    static SettingTransferServer instance;
    return instance;
}

void SettingTransferServer::RecvSetting() {
    const wchar_t* function = L"SettingTransferServer::RecvSetting";
    auto& service = SettingsService::Prefsync::GetInstance();
    Progress(L"start RecvSetting", function);
    if (!RecvIfNeedTransfer())
        return;
    if (!RecvFileMap()) {
        Failure(L"RecvFileMap failed", function);
        return;
    }
    service.Notify(SETTING_STAGE_RECV_START, 0);
    int r = RecvSettingFiles();
    for (int repeat = 0; r == 1; ++repeat) {
        if (repeat == kSettingFilePassRepeats) {
            Failure(L"setting files given up after repeated link failures", function);
            r = -1;
            break;
        }
        Progress(L"reAccept socket", function);
        if (reAcceptSocketSync)
            reAcceptSocketSync();
        r = RecvSettingFiles();
    }
    if (r == -2) {
        Progress(L"USER CANCEL", function);
    } else {
        RecvSettingAttribute();
        HoldBackIncompleteSettings();
        DropFilesOfUnsentSetting();
        service.SetSystemSettings();
        SendSettingTransferResult();
    }
    service.Notify(SETTING_STAGE_RECV_END, 0);
    Progress(L"end RecvSetting", function);
}

bool SettingTransferServer::RecvIfNeedTransfer() {
    const wchar_t* function = L"SettingTransferServer::RecvIfNeedTransfer";
    Progress(L"start Recv if need transfer", function);
    if (!recvTlv) {
        Failure(L"recvTlv is nullptr", function);
        return false;
    }
    Buffer buffer;
    if (recvTlv(SETTING_NEED_TRANSFER, &buffer.data, buffer.length) != 0) {
        Failure(L"Recv if need transfer failed", function);
        return false;
    }
    if (buffer.length == 0) {
        Failure(L"Recv fileSize is zero, buffer is nullptr", function);
        return false;
    }
    if (buffer.Text() != "1") {
        Progress(L"no need transfer setting", function);
        return false;
    }
    Progress(L"end Recv if need transfer", function);
    return true;
}

bool SettingTransferServer::RecvFileMap() {
    const wchar_t* function = L"SettingTransferServer::RecvFileMap";
    Progress(L"start recv setting map", function);
    receivePlan_.clear();
    written_.clear();
    if (!recvTlv) {
        Failure(L"recvTlv is nullptr", function);
        return false;
    }
    Buffer buffer;
    if (recvTlv(SETTING_FILE_MAP, &buffer.data, buffer.length) != 0) {
        Failure(L"recv setting file count failed", function);
        return false;
    }
    if (buffer.length == 0) {
        Failure(L"RecvSettingFiles, buffer is nullptr", function);
        return false;
    }
    Files received;
    BasicApi::SettingJsonToMap(received, buffer.Text());
    auto& service = SettingsService::Prefsync::GetInstance();
    // One folder per migration: a run taken up again stores the files where its earlier runs did.
    saveFolder_ = service.EarlierSettingFolder();
    if (saveFolder_.empty()) {
        std::string stamp = FormatLocalTime(static_cast<int64_t>(std::time(nullptr)));
        std::wstring pictures = PicturesFolder();
        saveFolder_ =
            pictures.empty() ? L"" : pictures + L"\\Relocra" + std::wstring(stamp.begin(), stamp.end());
        service.NoteSettingFolder(saveFolder_);
    }
    Files local;
    std::set<std::wstring> taken;
    for (const auto& [name, paths] : received) {
        bool known = SettingsService::IsSettingKind(name);
        // The files of a setting an earlier run applied are read past: they are on this PC already.
        bool sendsFiles = name == kFileSetting && !service.AppliedBefore(name);
        if (!known)
            Failure(L"unknown setting in file map: " + name, function);
        else if (service.AppliedBefore(name))
            Progress(L"files of a setting applied before, not stored again: " + name, function);
        else if (!sendsFiles && !paths.empty())
            Failure(L"files of a setting that sends none, dropped: " + name, function);
        for (const auto& path : paths) {
            std::wstring localPath = path;
            ModifySaveFilePath(name, localPath);
            std::wstring fileName = FileNameOf(path);
            if (!sendsFiles || saveFolder_.empty() || !PlainFileName(fileName)) {
                // Its frame is still read, but nothing is written and no model sees a path.
                if (sendsFiles)
                    Failure(L"refused file name in file map", function);
                receivePlan_.push_back(std::nullopt);
                continue;
            }
            // Two files of one name must not land on one path: the second gets a name of its own.
            for (int n = 2; taken.count(localPath) != 0; ++n) {
                std::wstring renamed = fileName;
                size_t dot = renamed.find_last_of(L'.');
                std::wstring suffix = L" (" + std::to_wstring(n) + L")";
                renamed.insert(dot == std::wstring::npos || dot == 0 ? renamed.size() : dot, suffix);
                localPath = saveFolder_ + L"\\" + name + L"\\" + renamed;
            }
            taken.insert(localPath);
            local[name].push_back(localPath);
            receivePlan_.push_back(localPath);
        }
    }
    service.settingFilesMap = local;
    Progress(L"end recv setting map", function);
    return true;
}

void SettingTransferServer::DropFilesOfUnsentSetting() {
    const wchar_t* function = L"SettingTransferServer::DropFilesOfUnsentSetting";
    auto& service = SettingsService::Prefsync::GetInstance();
    QrXMLDocument document;
    bool sent = document.Parse(service.settingAttribute) == 0 &&
                !document.FirstNode("settings").FirstNode("wallpaper").IsElementNull();
    if (sent || written_.empty()) {
        written_.clear();
        return;
    }
    // Files came for a setting that did not: no model takes them, and they do not stay behind.
    Failure(L"files received without their setting, removed", function);
    for (const auto& path : written_)
        DeleteFileW(path.c_str());
    // The folders go only when nothing else lies in them.
    RemoveDirectoryW(written_.begin()->substr(0, written_.begin()->find_last_of(L'\\')).c_str());
    RemoveDirectoryW(saveFolder_.c_str());
    written_.clear();
    service.settingFilesMap.erase(kFileSetting);
}

void SettingTransferServer::HoldBackIncompleteSettings() {
    const wchar_t* function = L"SettingTransferServer::HoldBackIncompleteSettings";
    auto& service = SettingsService::Prefsync::GetInstance();
    for (auto& [name, paths] : service.settingFilesMap) {
        auto lost = std::stable_partition(paths.begin(), paths.end(), [this](const std::wstring& path) {
            return written_.count(path) != 0;
        });
        if (lost == paths.end())
            continue;
        Failure(L"setting files did not arrive whole: " + name, function);
        // A failed write took its cut copy away (FileWrite); the folder goes too when nothing else is in it.
        for (auto it = lost; it != paths.end(); ++it)
            RemoveDirectoryW(it->substr(0, it->find_last_of(L'\\')).c_str());
        RemoveDirectoryW(saveFolder_.c_str());
        paths.erase(lost, paths.end());
        service.settingsWithLostFiles.insert(name);
    }
}

void SettingTransferServer::ModifySaveFilePath(std::wstring settingName, std::wstring& path) {
    if (saveFolder_.empty()) {
        std::string stamp = FormatLocalTime(static_cast<int64_t>(std::time(nullptr)));
        std::wstring pictures = PicturesFolder();
        if (!pictures.empty())
            saveFolder_ = pictures + L"\\Relocra" + std::wstring(stamp.begin(), stamp.end());
    }
    std::wstring fileName = FileNameOf(path);
    if (fileName.empty() && path.find_first_of(L"\\/") == std::wstring::npos)
        Failure(L"filepath is incorrect", L"SettingTransferServer::ModifySaveFilePath");
    path = saveFolder_ + L"\\" + settingName + L"\\" + fileName;
}

int SettingTransferServer::RecvSettingFiles() {
    const wchar_t* function = L"SettingTransferServer::RecvSettingFiles";
    Progress(L"start recv setting files", function);
    for (const auto& target : receivePlan_) {
        if (!recvTlv) {
            Failure(L"recvTlv is nullptr", function);
            return -1;
        }
        Buffer buffer;
        int r = recvTlv(SETTING_FILE, &buffer.data, buffer.length);
        if (r == kTlvFrameSkipped) {
            // Its setting goes without it; the frames after it are in step.
            Failure(L"setting file beyond the frame limit, not written", function);
            continue;
        }
        if (r != 0) {
            Failure(L"recv setting file failed", function);
            return r;
        }
        // A file written whole in an earlier pass stays as it is.
        if (!target || written_.count(*target) != 0)
            continue;
        // An empty frame is a file the old PC could not read, not an empty picture.
        if (buffer.length == 0) {
            Failure(L"setting file arrived empty, not written", function);
            continue;
        }
        size_t slash = target->find_last_of(L'\\');
        std::wstring folder = slash == std::wstring::npos ? *target : target->substr(0, slash);
        if (!BasicApi::RecursiveDirectory(folder)) {
            Failure(L"OpenReceivFile RecursiveDirectory failed for" + folder, function);
            return -1;
        }
        // An earlier run of the migration may have stored it whole, or before it was changed on the old
        // PC: the folder is the migration's own, and the file is written anew.
        if (GetFileAttributesW(target->c_str()) != INVALID_FILE_ATTRIBUTES)
            DeleteFileW(target->c_str());
        if (BasicApi::FileWrite(*target, buffer.data, buffer.length))
            written_.insert(*target);
        else
            Failure(L"setting file not written", function);
    }
    Progress(L"end recv setting files", function);
    return 0;
}

bool SettingTransferServer::RecvSettingAttribute() {
    const wchar_t* function = L"SettingTransferServer::RecvSettingAttribute";
    Progress(L"start recv setting attribute", function);
    if (!recvTlv) {
        Failure(L"recvTlv is nullptr", function);
        return false;
    }
    Buffer buffer;
    if (recvTlv(SETTING_ATTRIBUTE, &buffer.data, buffer.length) != 0) {
        Failure(L"RecvSettingAttribute failed", function);
        return false;
    }
    Progress(L"recv attribute size = " + std::to_wstring(buffer.length), function);
    SettingsService::Prefsync::GetInstance().SetSettingAttribute(buffer.Text());
    Progress(L"end recv setting attribute", function);
    return true;
}

void SettingTransferServer::SendSettingTransferResult() {
    const wchar_t* function = L"SettingTransferServer::SendSettingTransferResult";
    Progress(L"start send transfer result", function);
    std::string json;
    if (!BasicApi::SettingResultMapToJson(SettingsService::Prefsync::GetInstance().GetSettingResults(), json))
        Failure(L"SettingResultMapToJson failed", function);
    if (!sendTlv) {
        Failure(L"sendTlv is nullptr", function);
        return;
    }
    if (SendText(sendTlv, SETTING_TRANSFER_RESULT, json) != 0)
        Failure(L"send setting transfer result failed", function);
    Progress(L"end send transfer result", function);
}
