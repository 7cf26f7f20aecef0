// A send run's stream: the walk of its items in the order the prologue announced, each item's header
// and content, the failures recorded per item, and the reconnect after a broken write with the resume
// position the new PC names on each new connection.
#include "SendRun.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "BasicApi.h"
#include "CargolineLog.h"
#include "ContentReader.h"
#include "EngineMessages.h"
#include "FileStreamFormat.h"
#include "ItemCodes.h"
#include "StageAccount.h"
#include "StreamItems.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "winerror.h"
#include "winsock2.h"

using cargoline_log::Log;

namespace cargoline {

namespace {

// Holds the kernel's small writes of one item together, so a header goes out with its content in
// full segments instead of one packet per field; the bytes on the wire are the same.
void Cork(const std::shared_ptr<ISession>& session, bool on) {
    if (auto* tcp = dynamic_cast<TcpSessionAsio*>(session.get()))
        tcp->SetCork(on);
}

// The code of a file another program holds (open without sharing, or with a part locked), from the error
// its open or read met; 0 for any other error. The user can let it go and move it again.
int HeldCode(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
               ? item_codes::OTHER_BASE + static_cast<int>(error)
               : 0;
}

uint64_t ChunksOf(int64_t size) {
    return size <= 0 ? 0 : (static_cast<uint64_t>(size) + FILE_CHUNK_SIZE - 1) / FILE_CHUNK_SIZE;
}

} // namespace

void SendRun::AddSendFailedFile(DirTreeNode* node, int code) {
    // While a restart of the walk is pending the item is sent again, so nothing is recorded.
    if (!node || code == 0 || needRestart_ || node->name.empty())
        return;
    locking::MutexLock lock(shared_.lock);
    // The new PC may answer before this PC records its own reason: one it holds placed from an earlier
    // run (whatever became of its source since) stays placed.
    if (shared_.ledger.Confirmed(node))
        return;
    shared_.ledger.Fail({node->name, node->path, code});
}

bool SendRun::StartSendFiles(DirTreeNode* root) {
    const wchar_t* function = L"SendRun::StartSendFiles";
    front_.StreamBegins();
    StartUpdateDatabaseThread();
    {
        locking::MutexLock lock(sendFinishedLock_);
        // A retired run whose walk begins after all stays retired until the walk finishes.
        if (walk_ == Walk::FINISHED)
            walk_ = Walk::OPEN;
    }
    {
        locking::MutexLock lock(progress_.lock);
        progress_.status.totalSize = root ? static_cast<uint64_t>(root->selectedSize) : 0;
    }
    const std::vector<DirTreeNode*> items = TakeStreamItems(root);
    const int count = static_cast<int>(items.size());
    uint64_t total = root ? static_cast<uint64_t>(root->selectedSize) : 0;
    // The prologue goes again whenever the receiver answers a reconnect with file index -1: it then
    // waits for the prologue, whichever of its fields the link broke in.
    auto sendPrologue = [&] {
        needRestart_ = true;
        while (needRestart_ && curFileIndex_ < 0 && !IsCancelled() && !end_.LinkLost()) {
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
        locking::MutexLock lock(sendFinishedLock_);
        walk_ = Walk::FINISHED;
    }
    sendFinishedCond_.notify_all();
    return true;
}

std::vector<DirTreeNode*> SendRun::TakeStreamItems(DirTreeNode* root) {
    // The count is what this walk will send, so the tree's counters cannot misalign the stream. Items
    // whose paths the stream cannot carry are left out here and recorded as failed.
    // A resumed run sends its task's rows; the rows that do not fit were failed by the first run.
    std::vector<DirTreeNode*> unfit;
    std::vector<DirTreeNode*> items =
        resumeItems_ ? std::move(*resumeItems_) : stream_items::Select(root, &unfit);
    resumeItems_.reset();
    for (DirTreeNode* item : unfit)
        if (!item->isDir)
            AddSendFailedFile(item, item_codes::PATH_TOO_LONG);
    itemCount_ = static_cast<int>(items.size());
    items_ = items;
    unreadable_.clear();
    return items;
}

int SendRun::CutCode() {
    return IsCancelled() ? item_codes::CUT_BY_CANCEL : 0;
}

// One item's way out: what is known of it before its header, its open file, and the state its steps
// share up to its result. The opening is timed until its look, or to the end of a resumed item.
struct SendRun::ItemSend {
    ItemSend(DirTreeNode* item, int code)
        : node(item), unlisted(item->isDir && item->listError != 0), failedCode(code) {}
    ItemSend(const ItemSend&) = delete;
    ItemSend& operator=(const ItemSend&) = delete;

    void Close() {
        stages::Timer closing(stages::CLOSE);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    void SetCork(bool on) {
        if (corked != on)
            Cork(session, on);
        corked = on;
    }

    static constexpr const wchar_t* function = L"SendRun::SendFile";
    DirTreeNode* const node;
    // A folder the walk could not list goes as an item that failed for that reason, not as an empty one.
    const bool unlisted;
    int failedCode;
    stages::Timer opening{stages::OPEN};
    HANDLE file = INVALID_HANDLE_VALUE;
    std::shared_ptr<ISession> session;
    bool corked = false;
    StreamResult result = StreamResult::DONE;
    bool whole = false;
    // What the look before the header found: the attributes the header carries, and the size.
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    std::optional<int64_t> size;
};

void SendRun::SendFile(DirTreeNode* node, uint64_t* sentBytes, int32_t* fileIndex) {
    if (PassedOverOnResume(node, sentBytes, fileIndex))
        return;
    ItemSend out(node, KnownFailure(node));
    OpenItem(out);
    if (curServerTextIndex_ < RESUME_MIN_TEXT_INDEX) {
        if (!SendItemHeader(out, sentBytes))
            return;
    } else {
        out.SetCork(true);
    }
    if (!out.whole)
        out.result = OpenAndSend(node, sentBytes, &out.file);
    DWORD lastError = GetLastError();
    out.SetCork(false);
    if (out.result != StreamResult::DONE)
        Log(LOG_LEVEL_ERROR,
            L"OpenAndSend fail, returnCode: " + std::to_wstring(static_cast<int>(out.result)),
            L"SendRun::SendFile");
    out.Close();
    if (needRestart_) {
        std::wstringstream line;
        line << L"curFileIndex_: " << curFileIndex_.load() << L" curServerTextIndex_: "
             << curServerTextIndex_.load();
        Log(LOG_LEVEL_PROGRESS, line.str(), ItemSend::function);
        return;
    }
    RecordItemResult(out, lastError, fileIndex);
}

bool SendRun::PassedOverOnResume(DirTreeNode* node, uint64_t* sentBytes, int32_t* fileIndex) {
    // An interrupted task sent again: what the new PC already has is passed over.
    int32_t resumeStart = 0;
    {
        locking::MutexLock lock(shared_.lock);
        resumeStart = shared_.reTransferInfo.ResumeStart();
    }
    if (*fileIndex < resumeStart) {
        *fileIndex += 1;
        *sentBytes += static_cast<uint64_t>(std::max<int64_t>(node->size, 0));
        return true;
    }
    return false;
}

int SendRun::KnownFailure(DirTreeNode* node) const {
    // A file found unreadable in part while it was sent goes again from its header, as unreadable.
    auto known = unreadable_.find(node);
    int failedCode = known != unreadable_.end() ? known->second : 0;
    if (node->isDir && node->listError != 0 && !failedCode)
        failedCode = item_codes::OTHER_BASE + static_cast<int>(node->listError);
    return failedCode;
}

void SendRun::OpenItem(ItemSend& out) {
    out.file = out.failedCode ? INVALID_HANDLE_VALUE
                              : CreateFileW(BasicApi::AddLongPathPrefix(out.node->path).c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // Held open by another program without sharing: it fails as held, on both PCs, not as unreadable.
    if (out.file == INVALID_HANDLE_VALUE && !out.failedCode)
        out.failedCode = HeldCode(GetLastError());
    readFailedCode_ = 0;
    out.session = front_.Link().GetSession();
    openedWriteTime_.reset();
}

bool SendRun::SendItemHeader(ItemSend& out, uint64_t* sentBytes) {
    DirTreeNode* node = out.node;
    LookAtItem(out);
    const bool isDirectory = CheckItemUnchanged(out);
    char type = isDirectory && !out.unlisted       ? ITEM_TYPE_FOLDER
                : out.file == INVALID_HANDLE_VALUE ? ITEM_TYPE_UNREADABLE
                                                   : ITEM_TYPE_FILE;
    // The new PC hears the reason before the item: its own status of it then names the same code.
    if (type == ITEM_TYPE_UNREADABLE && out.failedCode)
        TellItemFailed(sendingIndex_, out.failedCode);
    // A file of one chunk at most goes out with its header in one write; a larger one is corked so
    // that its header and first chunk share segments.
    out.whole = type == ITEM_TYPE_FILE && node->size <= static_cast<int64_t>(FILE_CHUNK_SIZE);
    out.SetCork(!out.whole);
    int err = 0;
    if (!SendFileHeader(node, type, out.attributes, &err, out.whole ? out.file : INVALID_HANDLE_VALUE,
                        &out.result)) {
        AddSendFailedFile(node, RunCut() ? CutCode() : err);
        out.Close();
        out.SetCork(false);
        return false;
    }
    if (type == ITEM_TYPE_UNREADABLE || out.result == StreamResult::UNREADABLE ||
        out.result == StreamResult::CHANGED) {
        // An item that would not open is reported by the new PC with its own code; one this PC found
        // changed, could not read or no longer has is recorded here too.
        if (out.failedCode)
            AddSendFailedFile(node, out.failedCode);
        else if (out.result == StreamResult::CHANGED)
            AddSendFailedFile(node, item_codes::CHANGED);
        else if (out.result == StreamResult::UNREADABLE)
            AddSendFailedFile(node, readFailedCode_ ? readFailedCode_ : item_codes::UNREADABLE);
        out.Close();
        out.SetCork(false);
        return false;
    }
    if (node->isDir && node->children.empty()) {
        out.Close();
        out.SetCork(false);
        return false;
    }
    if (front_.Reporting())
        OnFileTransStatus(node->path.c_str());
    if (out.whole && node->size > 0) {
        if (IsCancelled()) {
            Log(LOG_LEVEL_PROGRESS, L"OpenAndSend cancelled", ItemSend::function);
            out.result = StreamResult::FAILED;
        } else {
            *sentBytes += static_cast<uint64_t>(node->size);
            ReportProgress(*sentBytes);
        }
    }
    return true;
}

void SendRun::LookAtItem(ItemSend& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (out.file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(out.file, &info)) {
        // The open file answers both its attributes and its size in one look.
        out.attributes = info.dwFileAttributes;
        out.size =
            static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        openedWriteTime_ = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                           info.ftLastWriteTime.dwLowDateTime;
    } else {
        // A folder (which does not open here), or a file that would not open or answer: its name
        // tells its kind and the attributes the header carries.
        out.attributes = GetFileAttributesW(BasicApi::AddLongPathPrefix(out.node->path).c_str());
        const DWORD lookError = GetLastError();
        if (out.attributes == INVALID_FILE_ATTRIBUTES) {
            Log(LOG_LEVEL_ERROR, L"File attributes is invalid: " + std::to_wstring(lookError),
                ItemSend::function);
            // Deleted, renamed or moved away since it was selected: it fails as such, on both PCs.
            if (!out.failedCode && (lookError == ERROR_FILE_NOT_FOUND || lookError == ERROR_PATH_NOT_FOUND))
                out.failedCode = item_codes::GONE;
        }
        LARGE_INTEGER bytes{};
        if (out.file != INVALID_HANDLE_VALUE && GetFileSizeEx(out.file, &bytes))
            out.size = bytes.QuadPart;
    }
    out.opening.Stop();
}

bool SendRun::CheckItemUnchanged(ItemSend& out) {
    const DirTreeNode* node = out.node;
    const DWORD attributes = out.attributes;
    bool isDirectory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (isDirectory && !node->isDir) {
        // A file replaced by a folder since it was selected: the file is no longer here. Sent as a
        // folder it would arrive as an empty one under the file's name, counted done.
        Log(LOG_LEVEL_ERROR, L"File became a folder since the walk: " + node->path, ItemSend::function);
        out.Close();
        isDirectory = false;
        out.failedCode = item_codes::KIND_CHANGED;
    } else if (!isDirectory && attributes != INVALID_FILE_ATTRIBUTES && node->isDir) {
        // A folder replaced by a file of its name: the folder selected is no longer here.
        Log(LOG_LEVEL_ERROR, L"Folder became a file since the walk: " + node->path, ItemSend::function);
        out.Close();
        out.failedCode = item_codes::KIND_CHANGED;
    }
    if (!isDirectory && out.file != INVALID_HANDLE_VALUE && out.size != node->size) {
        // Changed since the walk (a log written to, say): the stream would carry the walked size, cut
        // or padded, and the new PC would keep that as the file. It goes as an unreadable item, and
        // both PCs record why.
        Log(LOG_LEVEL_ERROR,
            L"File size changed since the walk: " + std::to_wstring(node->size) + L" -> " +
                std::to_wstring(out.size.value_or(0)),
            ItemSend::function);
        out.Close();
        out.failedCode = item_codes::CHANGED;
    }
    return isDirectory;
}

void SendRun::RecordItemResult(const ItemSend& out, DWORD lastError, int32_t* fileIndex) {
    DirTreeNode* node = out.node;
    // A file the cut caught while it went was dropped by the new PC, or never reached it: it is not
    // moved, as those the cut kept from going are. One this PC itself could not read stays failed.
    if (out.result != StreamResult::DONE && RunCut()) {
        auto known = unreadable_.find(node);
        AddSendFailedFile(node, known != unreadable_.end() && !IsCancelled() ? known->second : CutCode());
        return;
    }
    switch (out.result) {
    case StreamResult::DONE:
        *fileIndex += 1;
        break;
    case StreamResult::LINK_LOST:
        AddSendFailedFile(node,
                          lostCode_.load() ? lostCode_.load() : WSAGetLastError() + item_codes::LINK_BASE);
        break;
    case StreamResult::UNREADABLE:
        AddSendFailedFile(node, item_codes::UNREADABLE);
        break;
    default:
        if (lastError == ERROR_INVALID_HANDLE)
            AddSendFailedFile(node, item_codes::INVALID_HANDLE_BASE + ERROR_INVALID_HANDLE);
        else if (lastError == ERROR_CANNOT_MAKE)
            AddSendFailedFile(node, item_codes::CANNOT_MAKE_BASE + ERROR_CANNOT_MAKE);
        else if (lastError == ERROR_DISK_FULL)
            AddSendFailedFile(node, item_codes::DISK_FULL_BASE + ERROR_DISK_FULL);
        else
            AddSendFailedFile(node, item_codes::OTHER_BASE + static_cast<int>(lastError));
        break;
    }
}

bool SendRun::SendFileHeader(DirTreeNode* node, char type, DWORD attributes, int* err, HANDLE content,
                             StreamResult* result) {
    const wchar_t* function = L"SendRun::SendFileHeader";
    if (attributes == INVALID_FILE_ATTRIBUTES)
        attributes = FILE_ATTRIBUTE_NORMAL;
    // The fields go out in one write: a write per field costs a call into the kernel each, for the same
    // bytes on the wire.
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(node->size, 0));
    stages::Timer framing(stages::FRAME);
    std::vector<char> header = EncodeFileItemHeader(type, attributes, platform::WideToUtf8(node->path),
                                                    platform::WideToUtf8(node->targetPath), size);
    framing.Stop();
    if (content != INVALID_HANDLE_VALUE && size > 0) {
        stages::Timer reading(stages::READ);
        // The content follows in the same write. A file that does not give all of it goes as an
        // unreadable item instead: no size, no content, nothing the new PC could place.
        const size_t at = header.size();
        header.resize(at + size);
        DWORD read = 0;
        if (!ReadFile(content, header.data() + at, static_cast<DWORD>(size), &read, nullptr) ||
            read != size) {
            const DWORD error = GetLastError();
            Log(LOG_LEVEL_ERROR, L"Read file data failed, err:" + std::to_wstring(error),
                L"SendRun::SendFileHeader");
            *result = ChangedWhileSent(content, node) ? StreamResult::CHANGED : StreamResult::UNREADABLE;
            // A part of it locked by another program: the new PC hears why before the item.
            if (*result == StreamResult::UNREADABLE && (readFailedCode_ = HeldCode(error)) != 0)
                TellItemFailed(sendingIndex_, readFailedCode_);
        } else if (ChangedWhileSent(content, node)) {
            // Written to between its open and its read: what was read is no state the file was in.
            *result = StreamResult::CHANGED;
        }
        if (*result == StreamResult::CHANGED) {
            Log(LOG_LEVEL_ERROR, L"File changed while it was sent: " + node->path, function);
            TellItemFailed(sendingIndex_, item_codes::CHANGED);
        }
        if (*result != StreamResult::DONE)
            header = EncodeFileItemHeader(ITEM_TYPE_UNREADABLE, attributes, platform::WideToUtf8(node->path),
                                          platform::WideToUtf8(node->targetPath), 0);
    }
    stages::Timer writing(stages::SOCKET_WRITE);
    const StreamResult r = Send(header.data(), static_cast<uint32_t>(header.size()));
    writing.Stop();
    if (r == StreamResult::DONE)
        return true;
    if (IsRestart(r)) {
        Log(LOG_LEVEL_PROGRESS,
            L"SendFileHeader return, curFileIndex_: " + std::to_wstring(curFileIndex_.load()), function);
        needRestart_ = true;
        return false;
    }
    *err = WSAGetLastError() + item_codes::LINK_BASE;
    Log(LOG_LEVEL_ERROR, L"Send file header failed, err: " + std::to_wstring(*err), function);
    return false;
}

StreamResult SendRun::OpenAndSend(DirTreeNode* node, uint64_t* sentBytes, HANDLE* file) {
    const wchar_t* function = L"SendRun::OpenAndSend";
    uint64_t remaining = static_cast<uint64_t>(std::max<int64_t>(node->size, 0));
    int32_t textIndex = curServerTextIndex_;
    uint64_t offset = 0;
    if (remaining < 1)
        return StreamResult::DONE;
    if (textIndex >= RESUME_MIN_TEXT_INDEX) {
        uint64_t resumeAt = static_cast<uint64_t>(textIndex - RESUME_REWIND_CHUNKS) * FILE_CHUNK_SIZE;
        curServerTextIndex_ = 0;
        offset = resumeAt;
        remaining = resumeAt < remaining ? remaining - resumeAt : 0;
        if (remaining == 0)
            return StreamResult::DONE;
    }
    ContentReader reader(*file, offset, remaining);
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
                L"SendRun::OpenAndSend");
            // The new PC has part of it and counts on the rest: what the file did not give never goes
            // as zeros. The item is taken again from its header, as unreadable.
            const int held = HeldCode(error);
            return SendAgainAsUnreadable(node, ChangedWhileSent(*file, node) ? item_codes::CHANGED
                                               : held                        ? held
                                                                             : item_codes::UNREADABLE);
        }
        if (remaining == len && ChangedWhileSent(*file, node)) {
            // Grown or written to while it was sent: its last piece is held back, so that the new PC
            // places no first part of it as the file; it is taken again from its header, as changed.
            Log(LOG_LEVEL_ERROR, L"File changed while it was sent: " + node->path, function);
            return SendAgainAsUnreadable(node, item_codes::CHANGED);
        }
        stages::Timer writing(stages::SOCKET_WRITE);
        const StreamResult r = Send(data, len);
        writing.Stop();
        if (IsRestart(r)) {
            needRestart_ = true;
            return StreamResult::FAILED;
        }
        if (r != StreamResult::DONE) {
            Log(LOG_LEVEL_ERROR, L"Send file data failed, err: " + std::to_wstring(WSAGetLastError()),
                function);
            if (IsCancelled())
                return StreamResult::FAILED;
            return StreamResult::LINK_LOST;
        }
        if (IsCancelled()) {
            Log(LOG_LEVEL_PROGRESS, L"OpenAndSend cancelled", function);
            return StreamResult::FAILED;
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
            return StreamResult::DONE;
    }
}

bool SendRun::SendTotalFileInfo(int count, uint64_t total) {
    std::vector<char> bytes;
    PutBigEndian(bytes, static_cast<uint32_t>(count), 4);
    StreamResult r = Send(bytes.data(), 4);
    if (IsRestart(r)) {
        needRestart_ = true;
        return false;
    }
    bytes.clear();
    PutBigEndian(bytes, total, 8);
    r = Send(bytes.data(), 8);
    if (IsRestart(r)) {
        needRestart_ = true;
        return false;
    }
    if (r != StreamResult::DONE) {
        Log(LOG_LEVEL_ERROR,
            L"SimpleFileNetTransferServer:Send file count and total size failed, err:" +
                std::to_wstring(WSAGetLastError()),
            L"SendRun::SendTotalFileInfo");
        needRestart_ = false;
        return false;
    }
    needRestart_ = false;
    return true;
}

bool SendRun::ChangedWhileSent(HANDLE file, const DirTreeNode* node) const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info))
        return false;
    const int64_t size =
        static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    const uint64_t written = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime;
    return size != node->size || (openedWriteTime_ && written != *openedWriteTime_);
}

void SendRun::TellItemFailed(int32_t index, int code) {
    // Said in the re-transfer record's message, whose receiver takes the item's key apart from the
    // record; a new PC that does not know the key ignores the message as a late copy of the record.
    const std::string json = nlohmann::json{{"failedItemIndex", index}, {"failedItemCode", code}}.dump();
    if (front_.Control().Send(MSG_USER_RETRANSFER_INFO, json.data(),
                              static_cast<unsigned int>(json.size())) != 0)
        return;
    // The new PC handles its messages one after the other: once the check comes back, it has taken the
    // item's code, before the item itself reaches it on the file channel. Bounded: a channel that does
    // not answer only costs the new PC the reason.
    front_.CheckChannel();
}

StreamResult SendRun::SendAgainAsUnreadable(DirTreeNode* node, int code) {
    const wchar_t* function = L"SendRun::SendAgainAsUnreadable";
    const int32_t index = sendingIndex_;
    unreadable_[node] = code;
    // The new PC learns of the item before the link breaks; on the new connection it names where it
    // stands. Inside this item it would go on with the content: once it has heard, it asks for the
    // header instead. Until then the link is broken again.
    for (int tries = 0; tries < HEADER_RESTART_TRIES && !IsCancelled(); ++tries) {
        TellItemFailed(index, code);
        front_.Link().DropSession();
        const StreamResult r = Resume(WSAECONNRESET);
        if (!IsRestart(r))
            return IsCancelled() ? StreamResult::FAILED : StreamResult::LINK_LOST;
        if (r == StreamResult::RESTART_CHUNK && curFileIndex_ == index) {
            Log(LOG_LEVEL_PROGRESS, L"The new PC goes on inside an item it is to take again.", function);
            continue;
        }
        needRestart_ = true;
        return StreamResult::FAILED;
    }
    if (IsCancelled())
        return StreamResult::FAILED;
    // The new PC never heard: the stream cannot go on without placing what this PC could not read.
    front_.Link().DropSession();
    end_.Reach(SendRunEnd::Link::LOST);
    lostCode_ = WSAECONNRESET + item_codes::LINK_BASE;
    return StreamResult::LINK_LOST;
}

bool SendRun::IsValidResume(int32_t fileIndex, int32_t textIndex) {
    if (fileIndex < -1 || fileIndex >= itemCount_)
        return false;
    if (fileIndex == -1)
        return textIndex == -1;
    // In a re-transfer the receiver counts the items the sender passes over at the start too.
    size_t at = static_cast<size_t>(fileIndex);
    if (at >= items_.size())
        return false;
    int64_t chunks = static_cast<int64_t>(ChunksOf(items_[at]->size));
    return textIndex >= -1 && textIndex <= chunks;
}

StreamResult SendRun::Send(const void* data, uint32_t len) {
    auto session = front_.Link().GetSession();
    int r = session ? session->SyncSend(static_cast<const char*>(data), static_cast<int>(len)) : -1;
    if (r == static_cast<int>(len))
        return StreamResult::DONE;
    if (end_.LinkLost())
        return StreamResult::FAILED;
    int failure = WSAGetLastError();
    const StreamResult resumed = Resume(failure);
    if (IsRestart(resumed))
        return resumed;
    WSASetLastError(failure);
    return StreamResult::FAILED;
}

StreamResult SendRun::Resume(int failure) {
    const wchar_t* function = L"SendRun::Resume";
    for (int attempts = RECONNECT_TRIES; attempts > 0 && !IsCancelled() && !end_.LinkLost();) {
        platform::clock::SleepMs(RECONNECT_PAUSE_MS);
        Log(LOG_LEVEL_PROGRESS, L"Start re connect, remain retry time: " + std::to_wstring(attempts),
            function);
        if (!front_.ConnectAgain()) {
            --attempts;
            continue;
        }
        Log(LOG_LEVEL_PROGRESS, L"Re connect success!", function);
        char position[8] = {};
        auto fresh = front_.Link().GetSession();
        int got = fresh ? fresh->SyncRecv(position, sizeof(position)) : 0;
        // Every attempt counts, also one whose peer gives no usable position within the receive
        // time-out: a peer that accepts and stays silent cannot hold the walk forever.
        --attempts;
        if (got != static_cast<int>(sizeof(position)))
            continue;
        ResumePosition resume = DecodeResumePosition(position);
        if (!IsValidResume(resume.fileIndex, resume.textIndex)) {
            std::wstringstream line;
            line << L"Refused resume position: " << resume.fileIndex << L", " << resume.textIndex;
            Log(LOG_LEVEL_ERROR, line.str(), function);
            front_.Link().DropSession();
            continue;
        }
        curFileIndex_ = resume.fileIndex;
        curServerTextIndex_ = resume.textIndex;
        if (resume.textIndex >= RESUME_MIN_TEXT_INDEX) {
            Log(LOG_LEVEL_PROGRESS,
                L"Need restart send from new text index: " + std::to_wstring(resume.textIndex), function);
            return StreamResult::RESTART_CHUNK;
        }
        Log(LOG_LEVEL_PROGRESS,
            L"Need restart send from new file index: " + std::to_wstring(resume.fileIndex), function);
        return StreamResult::RESTART_ITEM;
    }
    if (!IsCancelled() && !end_.LinkLost()) {
        // The link is gone for good: the walk stops, and what is left is not moved (a resumed run
        // sends it).
        end_.Reach(SendRunEnd::Link::LOST);
        lostCode_ = failure + item_codes::LINK_BASE;
    }
    WSASetLastError(failure);
    Log(LOG_LEVEL_ERROR, L"Re connect time out.", function);
    return StreamResult::FAILED;
}

bool SendRun::IsPeerGone() {
    // Every reconnect failed, or the last one left no connection: the new PC is not coming back.
    if (end_.LinkLost())
        return true;
    auto session = front_.Link().GetSession();
    if (!session)
        return true;
    auto* tcp = dynamic_cast<TcpSessionAsio*>(session.get());
    return tcp && (!tcp->IsOpen() || tcp->PeerClosed());
}

void SendRun::NoteNewPcLeft(bool gaveUp) {
    end_.Reach(gaveUp ? SendRunEnd::Link::NEW_PC_GAVE_UP : SendRunEnd::Link::NEW_PC_LEFT);
}

} // namespace cargoline
