#include "ZipHelper.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "CodecSupport.h"
#include "DEConversions.h"
#include "DEString.h"
#include "FileInfo.h"
#include "ZipMappedIo.h"
#include "crt_stat.h"
#include "crt_wide.h"
#include "timezoneapi.h"
#include "windows.h"

namespace {

constexpr size_t kEntryNameBuffer = 260;
constexpr unsigned int kZipReadBlock = 8192;

void ZipLogLine(const std::string& message, const wchar_t* function) {
    codec_support::DebugLineA(message, function);
}

std::string OwnName(const std::string& path) {
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos)
        cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file's last-write time, found by a directory search, as local MS-DOS date (high word) and time
// (low word); 0 when the search does not find it.
uLong DosTimeOf(const std::string& path) {
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(find);
    FILETIME local{};
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) ||
        !FileTimeToDosDateTime(&local, &date, &time))
        return 0;
    return (static_cast<uLong>(date) << 16) | time;
}

} // namespace

ZipHelper& ZipHelper::AddFile(const std::string& filePath, const char* entryName) {
    if (!filePath.empty() && entryName != nullptr)
        files_[filePath] = entryName;
    return *this;
}

ZipHelper& ZipHelper::AddDir(const std::string& folder, const char* base) {
    if (folder.empty())
        return *this;
    std::string path = folder;
    if (path.back() != '\\' && path.back() != '/')
        path += '\\';
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((path + "*.*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return *this;
    std::string root = base != nullptr ? std::string(base) : path;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..")
            continue;
        std::string full = path + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            AddDir(full, root.c_str());
        else
            AddFile(full, full.size() > root.size() ? full.substr(root.size()).c_str() : "");
    } while (FindNextFileA(find, &found));
    if (!FindClose(find))
        ZipLogLine("FindClose failed", L"ZipHelper::AddDir");
    return *this;
}

int ZipHelper::Write(void* zip, void* file, const std::string& filePath, char* buffer,
                     unsigned int bufferSize) {
    auto* in = static_cast<FILE*>(file);
    int error = 0;
    size_t got;
    do {
        got = std::fread(buffer, 1, bufferSize, in);
        if (got < bufferSize && !std::feof(in)) {
            ZipLogLine("error occurred in reading " + filePath, L"ZipHelper::Write");
            error = -1;
        }
        if (got > 0) {
            int written = zipWriteInFileInZip(static_cast<zipFile>(zip), buffer, static_cast<unsigned>(got));
            if (written < 0) {
                ZipLogLine("error occurred in writing " + filePath + " in the zipfile", L"ZipHelper::Write");
                error = written;
            } else {
                error = 0;
            }
        }
    } while (error == 0 && got > 0);
    return error;
}

bool ZipHelper::ToZip(const std::string& zipPath) {
    if (files_.empty())
        return false;
    zipFile zip = zipOpen2_64(zipPath.c_str(), APPEND_STATUS_CREATE, nullptr, zip_mapped_io::Functions());
    if (zip == nullptr) {
        ZipLogLine("error occurred opening " + zipPath, L"ZipHelper::ToZip");
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[kZipReadBlock]);
    for (const auto& [path, entry] : files_) {
        if (path.size() > kEntryNameBuffer)
            continue;
        std::string canonical;
        if (!FileInfo::CanonicalizeFilePath(path, canonical))
            continue;
        FILE* in = nullptr;
        if (_wfopen_s(&in, DE::AnsiToWString(canonical).c_str(), L"rb") != 0 || in == nullptr)
            continue;
        zip_fileinfo info{};
        info.dosDate = DosTimeOf(path);
        std::string name = entry.empty() ? OwnName(path) : entry;
        struct _stat64 st {};
        bool large = _fstat64(_fileno(in), &st) == 0 && st.st_size >= 0xFFFFFFFFLL;
        int error = zipOpenNewFileInZip3_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                            Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                                            Z_DEFAULT_STRATEGY, nullptr, 0, large ? 1 : 0);
        if (error == ZIP_OK)
            Write(zip, in, path, buffer.get(), kZipReadBlock);
        std::fclose(in);
        zipCloseFileInZip(zip);
    }
    if (zipClose(zip, nullptr) != ZIP_OK) {
        ZipLogLine("error occurred in closing " + zipPath, L"ZipHelper::ToZip");
        return false;
    }
    return true;
}

bool ZipHelper::GetZipFileNameList(const std::string& zipPath, std::vector<std::string>& names) {
    unzFile zip = unzOpen2_64(zipPath.c_str(), zip_mapped_io::Functions());
    if (zip == nullptr) {
        ZipLogLine("GetZipFileNameList unzOpen fail: " + zipPath, L"ZipHelper::GetZipFileNameList");
        return false;
    }
    int code = unzGoToFirstFile(zip);
    if (code != UNZ_OK) {
        ZipLogLine("GetZipFileNameList unzGoToFirstFile fail: " + zipPath, L"ZipHelper::GetZipFileNameList");
        unzClose(zip);
        return false;
    }
    while (code == UNZ_OK) {
        char name[kEntryNameBuffer] = {};
        unz_file_info64 info{};
        code = unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        if (code != UNZ_OK) {
            ZipLogLine("GetZipFileNameList unzGetCurrentFileInfo fail: " + zipPath,
                       L"ZipHelper::GetZipFileNameList");
            break;
        }
        names.emplace_back(name);
        code = unzGoToNextFile(zip);
    }
    unzClose(zip);
    return code == UNZ_END_OF_LIST_OF_FILE;
}
