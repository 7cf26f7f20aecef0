#include "CargolineClient.h"
#include "StageAccount.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AppManager.h"
#include "BasicApi.h"
#include "CargolineLog.h"
#include "ContentReader.h"
#include "ControlChannelManager.h"
#include "FileStreamFormat.h"
#include "RawMessage.h"
#include "StreamItems.h"
#include "EngineMessages.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform/clock.h"
#include "shlwapi.h"
#include "winerror.h"
#include "winsock2.h"
#include "platform/text.h"

using cargoline::FILE_CHUNK_SIZE;
using cargoline_log::Log;

namespace {

// Holds the kernel's small writes of one item together, so a header goes out with its content in
// full segments instead of one packet per field; the bytes on the wire are the same.
void Cork(const std::shared_ptr<cargoline::ISession>& session, bool on) {
    if (auto* tcp = dynamic_cast<cargoline::TcpSessionAsio*>(session.get()))
        tcp->SetCork(on);
}

} // namespace

CargolineClient& CargolineClient::GetInstance() {
    static CargolineClient instance;
    return instance;
}

CargolineClient::CargolineClient() : chunk_(FILE_CHUNK_SIZE) {
    server_ = new (std::nothrow) cargoline::TcpServerAsio(this);
    if (!server_)
        Log(LOG_LEVEL_ERROR, L"malloc TcpServerAsio failed", L"CargolineClient::CargolineClient");
    finishEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    dbThreadDone_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    dbThreadWake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    savePathEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!savePathEvent_)
        Log(LOG_LEVEL_ERROR,
            L"Create wait session key event failed, err = " + std::to_wstring(GetLastError()),
            L"CargolineClient::CargolineClient");
}

CargolineClient::~CargolineClient() {
    StopDbThread();
    SetCancel(true);
    {
        std::lock_guard<std::mutex> lock(dbThreadLock_);
        if (dbThread_.joinable())
            dbThread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(historyLock_);
        if (historyThread_.joinable())
            historyThread_.join();
    }
    for (HANDLE event : {finishEvent_, dbThreadDone_, dbThreadWake_, savePathEvent_})
        if (event)
            CloseHandle(event);
    if (server_) {
        server_->Stop();
        delete server_;
        server_ = nullptr;
    }
    DropSession();
}

void CargolineClient::ResetRun() {
    SetCancel(false);
    needRestart_ = false;
    curFileIndex_ = -1;
    curServerTextIndex_ = -1;
    linkLost_ = false;
    lostCode_ = 0;
    // Until this run sends a session there is none to confirm.
    sessionHeld_ = true;
    {
        std::lock_guard<std::mutex> lock(failedLock_);
        stopReason_.clear();
    }
    newPcLeft_ = false;
    streamEndHeard_ = false;
    unreadable_.clear();
    std::lock_guard<std::mutex> lock(failedLock_);
    sendFailedMap.clear();
    dbFailedFiles_.clear();
    rowsToReset_.clear();
    keptBeside_.clear();
    dbKeptBeside_.clear();
    confirmed_.clear();
    confirmedFiles_ = 0;
    confirmedBytes_ = 0;
}

void CargolineClient::AddSendFailedFile(DirTreeNode* node, int code) {
    // While a restart of the walk is pending the item is sent again, so nothing is recorded.
    if (!node || code == 0 || needRestart_ || node->name.empty())
        return;
    std::lock_guard<std::mutex> lock(failedLock_);
    SendFailedFileInfo info;
    info.fileName = node->name;
    info.sendFilePath = node->path;
    info.errCode = code;
    auto same = std::find_if(sendFailedMap.begin(), sendFailedMap.end(),
                             [&](const SendFailedFileInfo& f) { return f.sendFilePath == node->path; });
    // The first failure of a file is the one the host is shown.
    if (same == sendFailedMap.end())
        sendFailedMap.push_back(info);
    dbFailedFiles_.push_back(info);
}

bool CargolineClient::StartSendFiles(DirTreeNode* root) {
    const wchar_t* function = L"CargolineClient::StartSendFiles";
    StartUpdateDatabaseThread();
    {
        std::lock_guard<std::mutex> lock(sendFinishedLock_);
        sendFinished_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(statusLock_);
        status_.totalSize = root ? static_cast<uint64_t>(root->selectedSize) : 0;
    }
    // The count is what this walk will send, so the tree's counters cannot misalign the stream. Items
    // whose paths the stream cannot carry are left out here and recorded as failed.
    // A resumed run sends its task's rows; the rows that do not fit were failed by the first run.
    std::vector<DirTreeNode*> unfit;
    std::vector<DirTreeNode*> items =
        resumeItems_ ? std::move(*resumeItems_) : cargoline::stream_items::Select(root, &unfit);
    resumeItems_.reset();
    for (DirTreeNode* item : unfit)
        if (!item->isDir)
            AddSendFailedFile(item, item_codes::PATH_TOO_LONG);
    const int count = static_cast<int>(items.size());
    itemCount_ = count;
    items_ = items;
    unreadable_.clear();
    uint64_t total = root ? static_cast<uint64_t>(root->selectedSize) : 0;
    // The prologue goes again whenever the receiver answers a reconnect with file index -1: it then
    // waits for the prologue, whichever of its fields the link broke in.
    auto sendPrologue = [&] {
        needRestart_ = true;
        while (needRestart_ && curFileIndex_ < 0 && !IsCancelled() && !linkLost_) {
            Log(LOG_LEVEL_PROGRESS, L"Client Start send files, total file count: " + std::to_wstring(count),
                function);
            SendTotalFileInfo(count, total);
        }
        if (!needRestart_ || curFileIndex_ < 0) {
            curFileIndex_ = 0;
            curServerTextIndex_ = 0;
        }
    };
    curFileIndex_ = -1;
    curServerTextIndex_ = -1;
    sendPrologue();
    ReportProgress(0);

    uint64_t sentBytes = 0;
    // A reconnect during the prologue's last write may already have named the item to go on with.
    size_t next = needRestart_ ? static_cast<size_t>(curFileIndex_.load()) : 0;
    needRestart_ = false;
    while (next < items.size()) {
        DirTreeNode* item = items[next];
        if (RunCut()) {
            if (!item->isDir)
                AddSendFailedFile(item, CutCode());
            ++next;
            continue;
        }
        needRestart_ = false;
        int32_t index = curFileIndex_;
        sendingIndex_ = static_cast<int32_t>(next);
        SendFile(item, &sentBytes, &index);
        if (needRestart_) {
            std::wstringstream line;
            line << L"curFileIndex_: " << curFileIndex_.load() << L" curServerTextIndex_: "
                 << curServerTextIndex_.load();
            Log(LOG_LEVEL_PROGRESS, line.str(), function);
            if (curFileIndex_ < 0)
                sendPrologue();
            next = static_cast<size_t>(std::max(curFileIndex_.load(), 0));
            needRestart_ = false;
            continue;
        }
        curFileIndex_ = index;
        ++next;
    }

    Log(LOG_LEVEL_PROGRESS,
        L"Client finish send files, success file count: " + std::to_wstring(curFileIndex_.load()), function);
    {
        std::lock_guard<std::mutex> lock(sendFinishedLock_);
        sendFinished_ = true;
    }
    sendFinishedCond_.notify_all();
    return true;
}

void CargolineClient::SendFile(DirTreeNode* node, uint64_t* sentBytes, int32_t* fileIndex) {
    const wchar_t* function = L"CargolineClient::SendFile";
    // An interrupted task sent again: what the new PC already has is passed over.
    if (*fileIndex < reTransferInfo_.ResumeStart()) {
        *fileIndex += 1;
        *sentBytes += static_cast<uint64_t>(std::max<int64_t>(node->size, 0));
        return;
    }
    // A file found unreadable in part while it was sent goes again from its header, as unreadable.
    auto known = unreadable_.find(node);
    int failedCode = known != unreadable_.end() ? known->second : 0;
    // A folder the walk could not list goes as an item that failed for that reason, not as an empty one.
    const bool unlisted = node->isDir && node->listError != 0;
    if (unlisted && !failedCode)
        failedCode = OTHER_ERROR_BASE + static_cast<int>(node->listError);
    cargoline::stages::Timer opening(cargoline::stages::OPEN);
    HANDLE file = failedCode ? INVALID_HANDLE_VALUE
                             : CreateFileW(BasicApi::AddLongPathPrefix(node->path).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    auto close = [&] {
        cargoline::stages::Timer closing(cargoline::stages::CLOSE);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    };
    auto session = GetSession();
    bool corked = false;
    auto cork = [&](bool on) {
        if (corked != on)
            Cork(session, on);
        corked = on;
    };
    int result = 0;
    bool whole = false;
    openedWriteTimeKnown_ = false;
    if (curServerTextIndex_ < cargoline::RESUME_MIN_TEXT_INDEX) {
        DWORD attributes = INVALID_FILE_ATTRIBUTES;
        std::optional<int64_t> size;
        BY_HANDLE_FILE_INFORMATION info{};
        if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info)) {
            // The open file answers both its attributes and its size in one look.
            attributes = info.dwFileAttributes;
            size =
                static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
            openedWriteTime_ = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                               info.ftLastWriteTime.dwLowDateTime;
            openedWriteTimeKnown_ = true;
        } else {
            // A folder (which does not open here), or a file that would not open or answer: its name
            // tells its kind and the attributes the header carries.
            attributes = GetFileAttributesW(BasicApi::AddLongPathPrefix(node->path).c_str());
            const DWORD lookError = GetLastError();
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                Log(LOG_LEVEL_ERROR, L"File attributes is invalid: " + std::to_wstring(lookError), function);
                // Deleted, renamed or moved away since it was selected: it fails as such, on both PCs.
                if (!failedCode && (lookError == ERROR_FILE_NOT_FOUND || lookError == ERROR_PATH_NOT_FOUND))
                    failedCode = GONE_CODE;
            }
            LARGE_INTEGER bytes{};
            if (file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &bytes))
                size = bytes.QuadPart;
        }
        opening.Stop();
        bool isDirectory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (isDirectory && !node->isDir) {
            // A file replaced by a folder since it was selected: the file is no longer here. Sent as a
            // folder it would arrive as an empty one under the file's name, counted done.
            Log(LOG_LEVEL_ERROR, L"File became a folder since the walk: " + node->path, function);
            close();
            isDirectory = false;
            failedCode = KIND_CHANGED_CODE;
        } else if (!isDirectory && attributes != INVALID_FILE_ATTRIBUTES && node->isDir) {
            // A folder replaced by a file of its name: the folder selected is no longer here.
            Log(LOG_LEVEL_ERROR, L"Folder became a file since the walk: " + node->path, function);
            close();
            failedCode = KIND_CHANGED_CODE;
        }
        if (!isDirectory && file != INVALID_HANDLE_VALUE && size != node->size) {
            // Changed since the walk (a log written to, say): the stream would carry the walked size, cut
            // or padded, and the new PC would keep that as the file. It goes as an unreadable item, and
            // both PCs record why.
            Log(LOG_LEVEL_ERROR,
                L"File size changed since the walk: " + std::to_wstring(node->size) + L" -> " +
                    std::to_wstring(size.value_or(0)),
                function);
            close();
            failedCode = CHANGED_CODE;
        }
        char type = isDirectory && !unlisted       ? cargoline::ITEM_TYPE_FOLDER
                    : file == INVALID_HANDLE_VALUE ? cargoline::ITEM_TYPE_UNREADABLE
                                                   : cargoline::ITEM_TYPE_FILE;
        // The new PC hears the reason before the item: its own status of it then names the same code.
        if (type == cargoline::ITEM_TYPE_UNREADABLE && failedCode)
            TellItemFailed(sendingIndex_, failedCode);
        // A file of one chunk at most goes out with its header in one write; a larger one is corked so
        // that its header and first chunk share segments.
        whole = type == cargoline::ITEM_TYPE_FILE && node->size <= static_cast<int64_t>(FILE_CHUNK_SIZE);
        cork(!whole);
        int err = 0;
        if (!SendFileHeader(node, type, attributes, &err, whole ? file : INVALID_HANDLE_VALUE, &result)) {
            AddSendFailedFile(node, RunCut() ? CutCode() : err);
            close();
            cork(false);
            return;
        }
        if (type == cargoline::ITEM_TYPE_UNREADABLE || result == -802 || result == -804) {
            // An item that would not open is reported by the new PC with its own code; one this PC found
            // changed, could not read or no longer has is recorded here too.
            if (failedCode)
                AddSendFailedFile(node, failedCode);
            else if (result == -804)
                AddSendFailedFile(node, CHANGED_CODE);
            else if (result == -802)
                AddSendFailedFile(node, UNREADABLE_CODE);
            close();
            cork(false);
            return;
        }
        if (node->isDir && node->children.empty()) {
            close();
            cork(false);
            return;
        }
        if (callbacks_ && callbacks_->itemStatus)
            callbacks_->itemStatus(1, 0, node->path.c_str(), 0, 0, 0);
        if (whole && node->size > 0) {
            if (IsCancelled()) {
                Log(LOG_LEVEL_PROGRESS, L"OpenAndSend cancelled", function);
                result = -1;
            } else {
                *sentBytes += static_cast<uint64_t>(node->size);
                ReportProgress(*sentBytes);
            }
        }
    } else {
        cork(true);
    }
    if (!whole)
        result = OpenAndSend(node, sentBytes, &file);
    DWORD lastError = GetLastError();
    cork(false);
    if (result != 0)
        Log(LOG_LEVEL_ERROR, L"OpenAndSend fail, returnCode: " + std::to_wstring(result),
            L"CargolineClient::SendLocalFile");
    close();
    if (needRestart_) {
        std::wstringstream line;
        line << L"curFileIndex_: " << curFileIndex_.load() << L" curServerTextIndex_: "
             << curServerTextIndex_.load();
        Log(LOG_LEVEL_PROGRESS, line.str(), function);
        return;
    }
    // A file the cut caught while it went was dropped by the new PC, or never reached it: it is not
    // moved, as those the cut kept from going are. One this PC itself could not read stays failed.
    if (result != 0 && RunCut()) {
        auto known = unreadable_.find(node);
        AddSendFailedFile(node, known != unreadable_.end() && !IsCancelled() ? known->second : CutCode());
        return;
    }
    switch (result) {
    case 0:
        *fileIndex += 1;
        break;
    case -803:
        AddSendFailedFile(node, lostCode_.load() ? lostCode_.load() : WSAGetLastError() + SOCKET_ERROR_BASE);
        break;
    case -802:
        AddSendFailedFile(node, UNREADABLE_CODE);
        break;
    default:
        if (lastError == ERROR_INVALID_HANDLE)
            AddSendFailedFile(node, item_codes::INVALID_HANDLE_BASE + ERROR_INVALID_HANDLE);
        else if (lastError == ERROR_CANNOT_MAKE)
            AddSendFailedFile(node, item_codes::CANNOT_MAKE_BASE + ERROR_CANNOT_MAKE);
        else if (lastError == ERROR_DISK_FULL)
            AddSendFailedFile(node, item_codes::DISK_FULL_BASE + ERROR_DISK_FULL);
        else
            AddSendFailedFile(node, OTHER_ERROR_BASE + static_cast<int>(lastError));
        break;
    }
}

bool CargolineClient::SendFileHeader(DirTreeNode* node, char type, DWORD attributes, int* err, HANDLE content,
                                     int* result) {
    const wchar_t* function = L"CargolineClient::SendFileHeader";
    if (attributes == INVALID_FILE_ATTRIBUTES)
        attributes = FILE_ATTRIBUTE_NORMAL;
    // The fields go out in one write: a write per field costs a call into the kernel each, for the same
    // bytes on the wire.
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(node->size, 0));
    cargoline::stages::Timer framing(cargoline::stages::FRAME);
    std::vector<char> header = cargoline::EncodeFileItemHeader(
        type, attributes, platform::WideToUtf8(node->path), platform::WideToUtf8(node->targetPath), size);
    framing.Stop();
    if (content != INVALID_HANDLE_VALUE && size > 0) {
        cargoline::stages::Timer reading(cargoline::stages::READ);
        // The content follows in the same write. A file that does not give all of it goes as an
        // unreadable item instead: no size, no content, nothing the new PC could place.
        const size_t at = header.size();
        header.resize(at + size);
        DWORD read = 0;
        if (!ReadFile(content, header.data() + at, static_cast<DWORD>(size), &read, nullptr) ||
            read != size) {
            Log(LOG_LEVEL_ERROR, L"Read file data failed, err:" + std::to_wstring(GetLastError()),
                L"CargolineClient::SendLocalFile");
            *result = ChangedWhileSent(content, node) ? -804 : -802;
        } else if (ChangedWhileSent(content, node)) {
            // Written to between its open and its read: what was read is no state the file was in.
            *result = -804;
        }
        if (*result == -804) {
            Log(LOG_LEVEL_ERROR, L"File changed while it was sent: " + node->path, function);
            TellItemFailed(sendingIndex_, CHANGED_CODE);
        }
        if (*result != 0)
            header = cargoline::EncodeFileItemHeader(cargoline::ITEM_TYPE_UNREADABLE, attributes,
                                                     platform::WideToUtf8(node->path),
                                                     platform::WideToUtf8(node->targetPath), 0);
    }
    cargoline::stages::Timer writing(cargoline::stages::SOCKET_WRITE);
    int r = Send(header.data(), static_cast<uint32_t>(header.size()));
    writing.Stop();
    if (r == static_cast<int>(header.size()))
        return true;
    if (r == -10 || r == -20) {
        Log(LOG_LEVEL_PROGRESS,
            L"SendFileHeader return, curFileIndex_: " + std::to_wstring(curFileIndex_.load()), function);
        needRestart_ = true;
        return false;
    }
    *err = WSAGetLastError() + SOCKET_ERROR_BASE;
    Log(LOG_LEVEL_ERROR, L"Send file header failed, err: " + std::to_wstring(*err), function);
    return false;
}

int CargolineClient::OpenAndSend(DirTreeNode* node, uint64_t* sentBytes, HANDLE* file) {
    const wchar_t* function = L"CargolineClient::OpenAndSend";
    uint64_t remaining = static_cast<uint64_t>(std::max<int64_t>(node->size, 0));
    int32_t textIndex = curServerTextIndex_;
    uint64_t offset = 0;
    if (remaining < 1)
        return 0;
    if (textIndex >= cargoline::RESUME_MIN_TEXT_INDEX) {
        uint64_t resumeAt =
            static_cast<uint64_t>(textIndex - cargoline::RESUME_REWIND_CHUNKS) * FILE_CHUNK_SIZE;
        curServerTextIndex_ = 0;
        offset = resumeAt;
        remaining = resumeAt < remaining ? remaining - resumeAt : 0;
        if (remaining == 0)
            return 0;
    }
    cargoline::ContentReader reader(*file, offset, remaining);
    uint64_t given = 0;
    for (;;) {
        // As many whole chunks as the reader holds together go out in one write; the receiver counts
        // them one by one all the same.
        const uint64_t piece = reader.PieceBytes();
        uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(remaining, piece - given % piece));
        DWORD read = 0, error = 0;
        const char* data = reader.Next(len, read, error);
        given += len;
        if (read != len) {
            Log(LOG_LEVEL_ERROR, L"Read file data failed, err:" + std::to_wstring(error),
                L"CargolineClient::SendLocalFile");
            // The new PC has part of it and counts on the rest: what the file did not give never goes
            // as zeros. The item is taken again from its header, as unreadable.
            return SendAgainAsUnreadable(node,
                                         ChangedWhileSent(*file, node) ? CHANGED_CODE : UNREADABLE_CODE);
        }
        if (remaining == len && ChangedWhileSent(*file, node)) {
            // Grown or written to while it was sent: its last piece is held back, so that the new PC
            // places no first part of it as the file; it is taken again from its header, as changed.
            Log(LOG_LEVEL_ERROR, L"File changed while it was sent: " + node->path, function);
            return SendAgainAsUnreadable(node, CHANGED_CODE);
        }
        int r = Send(data, len);
        if (r == -10 || r == -20) {
            needRestart_ = true;
            return -1;
        }
        if (r != static_cast<int>(len)) {
            Log(LOG_LEVEL_ERROR, L"Send file data failed, err: " + std::to_wstring(WSAGetLastError()),
                function);
            if (IsCancelled())
                return -1;
            return -803;
        }
        if (IsCancelled()) {
            Log(LOG_LEVEL_PROGRESS, L"OpenAndSend cancelled", function);
            return -1;
        }
        for (uint32_t done = 0; done < len;) {
            uint32_t chunk = std::min<uint32_t>(len - done, FILE_CHUNK_SIZE);
            done += chunk;
            *sentBytes += chunk;
            ReportProgress(*sentBytes);
        }
        offset += len;
        remaining -= len;
        if (remaining < 1)
            return 0;
    }
}

bool CargolineClient::SendTotalFileInfo(int count, uint64_t total) {
    std::vector<char> bytes;
    cargoline::PutBigEndian(bytes, static_cast<uint32_t>(count), 4);
    int r = Send(bytes.data(), 4);
    if (r == -10 || r == -20) {
        needRestart_ = true;
        return false;
    }
    bytes.clear();
    cargoline::PutBigEndian(bytes, total, 8);
    r = Send(bytes.data(), 8);
    if (r == -10 || r == -20) {
        needRestart_ = true;
        return false;
    }
    if (r != 8) {
        Log(LOG_LEVEL_ERROR,
            L"SimpleFileNetTransferServer:Send file count and total size failed, err:" +
                std::to_wstring(WSAGetLastError()),
            L"CargolineClient::SendTotalFileInfo");
        needRestart_ = false;
        return false;
    }
    needRestart_ = false;
    return true;
}

bool CargolineClient::ChangedWhileSent(HANDLE file, const DirTreeNode* node) const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info))
        return false;
    const int64_t size =
        static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    const uint64_t written = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime;
    return size != node->size || (openedWriteTimeKnown_ && written != openedWriteTime_);
}

void CargolineClient::TellItemFailed(int32_t index, int code) {
    // Said in the re-transfer record's message, whose receiver takes the item's key apart from the
    // record; a new PC that does not know the key ignores the message as a late copy of the record.
    const std::string json = nlohmann::json{{"failedItemIndex", index}, {"failedItemCode", code}}.dump();
    SetChannelCheckOk(false);
    if (SendTlvData2Server(MSG_USER_RETRANSFER_INFO, json.data(), static_cast<unsigned int>(json.size())) !=
        0)
        return;
    // The new PC handles its messages one after the other: once the check comes back, it has taken the
    // item's code, before the item itself reaches it on the file channel. Bounded: a channel that does
    // not answer only costs the new PC the reason.
    SendTlvData2Server(MSG_CHANNEL_CHECK, "Y", 1);
    for (int i = 0; i < CHANNEL_ECHO_POLLS && !IsChannelCheckOk(); ++i)
        platform::clock::SleepMs(CHANNEL_ECHO_PAUSE_MS);
}

int CargolineClient::SendAgainAsUnreadable(DirTreeNode* node, int code) {
    const wchar_t* function = L"CargolineClient::SendAgainAsUnreadable";
    const int32_t index = sendingIndex_;
    unreadable_[node] = code;
    // The new PC learns of the item before the link breaks; on the new connection it names where it
    // stands. Inside this item it would go on with the content: once it has heard, it asks for the
    // header instead. Until then the link is broken again.
    for (int tries = 0; tries < HEADER_RESTART_TRIES && !IsCancelled(); ++tries) {
        TellItemFailed(index, code);
        DropSession();
        int r = Resume(WSAECONNRESET);
        if (r != -10 && r != -20)
            return IsCancelled() ? -1 : -803;
        if (r == -20 && curFileIndex_ == index) {
            Log(LOG_LEVEL_PROGRESS, L"The new PC goes on inside an item it is to take again.", function);
            continue;
        }
        needRestart_ = true;
        return -1;
    }
    if (IsCancelled())
        return -1;
    // The new PC never heard: the stream cannot go on without placing what this PC could not read.
    DropSession();
    linkLost_ = true;
    lostCode_ = WSAECONNRESET + SOCKET_ERROR_BASE;
    return -803;
}

void CargolineClient::CancelTransferFile() {
    if (auto callback = host_.cancel.load())
        callback(this);
    SetCancel(true);
    // The send thread's wait for the new PC's application results ends with the files.
    AppManager::GetInstance()->EndAppTransferWait();
    Log(LOG_LEVEL_PROGRESS, L"Cancel transfer file success.", L"CargolineClient::CancelTransferFile");
}

void CargolineClient::ReceiveMessage(std::string& message) {
    message =
        cargoline::raw_message::Receive([this] { return GetSession(); }, [this] { return ReConnect(); });
}
