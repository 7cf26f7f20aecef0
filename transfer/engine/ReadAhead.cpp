#include "ReadAhead.h"

#include "BasicApi.h"
#include "DirTreeNode.h"
#include "errhandlingapi.h"
#include "handleapi.h"
#include "winbase_files.h"

namespace cargoline {

namespace {

uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

uint64_t WrittenOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
           info.ftLastWriteTime.dwLowDateTime;
}

} // namespace

ReadAhead::ReadAhead(int threads) {
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
        queue_.clear();
    }
    asked_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

bool ReadAhead::Suits(const DirTreeNode* node, size_t maxSize) {
    return node && !node->isDir && node->listError == 0 && node->size > 0 &&
           static_cast<uint64_t>(node->size) <= maxSize;
}

void ReadAhead::Ask(const DirTreeNode* node) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!entries_.try_emplace(node).second)
            return;
        queue_.push_back(node);
    }
    asked_.notify_one();
}

std::optional<ReadAhead::Read> ReadAhead::Take(const DirTreeNode* node) {
    std::unique_lock<std::mutex> lock(lock_);
    auto it = entries_.find(node);
    if (it == entries_.end())
        return std::nullopt;
    if (!it->second.begun) {
        // No reader has come to it yet: reading it here costs no more than waiting for one.
        std::erase(queue_, node);
        entries_.erase(it);
        lock.unlock();
        return ReadWhole(node);
    }
    done_.wait(lock, [&] { return it->second.done; });
    std::optional<Read> read = std::move(it->second.read);
    entries_.erase(it);
    return read;
}

void ReadAhead::Run() {
    for (;;) {
        const DirTreeNode* node = nullptr;
        {
            std::unique_lock<std::mutex> lock(lock_);
            asked_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            node = queue_.front();
            queue_.pop_front();
            entries_[node].begun = true;
        }
        std::optional<Read> read = ReadWhole(node);
        {
            std::lock_guard<std::mutex> lock(lock_);
            Entry& entry = entries_[node];
            entry.read = std::move(read);
            entry.done = true;
        }
        done_.notify_all();
    }
}

std::optional<ReadAhead::Read> ReadAhead::ReadWhole(const DirTreeNode* node) {
    // Opened as the send thread opens it: what another program holds refuses both alike.
    HANDLE file = CreateFileW(BasicApi::AddLongPathPrefix(node->path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    Read read;
    const uint64_t size = static_cast<uint64_t>(node->size);
    if (!GetFileInformationByHandle(file, &read.info) ||
        (read.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || SizeOf(read.info) != size) {
        CloseHandle(file);
        return std::nullopt;
    }
    read.content.resize(size);
    DWORD got = 0;
    const bool whole =
        ReadFile(file, read.content.data(), static_cast<DWORD>(size), &got, nullptr) && got == size;
    const DWORD error = GetLastError();
    BY_HANDLE_FILE_INFORMATION after{};
    const bool changed = GetFileInformationByHandle(file, &after) &&
                         (SizeOf(after) != size || WrittenOf(after) != WrittenOf(read.info));
    CloseHandle(file);
    if (!whole || changed) {
        read.content.clear();
        read.outcome = changed ? Read::CHANGED : Read::UNREADABLE;
        read.error = error;
    }
    return read;
}

} // namespace cargoline
