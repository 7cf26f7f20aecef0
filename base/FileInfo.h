// Well-known folders and small facts about files: version texts and their comparison, sizes and
// last-modified times, copies between two roots, canonical and joined paths, recursive folder
// creation, the running program's folder, the suite's common-data folders and the share folders.
#pragma once

#include <cstdint>
#include <string>

#include "Bedrock_export.h"

namespace FileInfo {

// The share family: 0 the maker's share feature, 1 the second brand's; only 1 is ever tested for.
enum QuarionShareName : int {
    QuarionShare = 0,
    AuricBrightway = 1,
};

BEDROCK_EXPORT bool GetFileVersion(const std::string& path, std::string& version);
BEDROCK_EXPORT long ConvertVersionToNum(const std::string& version);
BEDROCK_EXPORT int CompareFileVersion(const std::string& a, const std::string& b);
BEDROCK_EXPORT long GetFileSize(const std::string& path);
BEDROCK_EXPORT int64_t GetFileSizeEx(const std::string& path);
BEDROCK_EXPORT std::string GetFileLastModified(const char* path);
BEDROCK_EXPORT int64_t GetFileLastModifiedEx(const char* path);
BEDROCK_EXPORT bool CopyFileFunc(const std::string& sourceRoot, const std::string& targetRoot,
                                 const std::string& relativePath);

BEDROCK_EXPORT int FindPathSeparator(const std::string& path, int offset);
BEDROCK_EXPORT std::string GetFileNameFromPath(const std::string& path);
BEDROCK_EXPORT bool CanonicalizeFilePath(const std::string& path, std::string& canonical);
BEDROCK_EXPORT bool FilePathAppend(std::string& path, const std::string& more);
BEDROCK_EXPORT bool GetSelfFullFilePath(std::string& out, const std::string& name);
BEDROCK_EXPORT bool GetSelfFullFilePath(std::wstring& out, const std::wstring& name);
BEDROCK_EXPORT bool MakeDirectory(const std::string& path);
BEDROCK_EXPORT int CreateRecursiveDirectory(const std::wstring& path);

BEDROCK_EXPORT int GetAppDataPath(std::string& out);
BEDROCK_EXPORT std::string GetOrvaneCommDir();
BEDROCK_EXPORT std::string GetKeelhouseCommDir();
BEDROCK_EXPORT std::string GetOrvaneLogMonitorDir();
BEDROCK_EXPORT std::string GetKeelhouseLogMonitorDir();

wchar_t GetAvailableSaveDriver();
BEDROCK_EXPORT bool GetQrSharePath(std::wstring& out, QuarionShareName family);
std::wstring GetReceiveDefaultSavePath(QuarionShareName family, bool create);
BEDROCK_EXPORT std::wstring GetGlobalQrSharePath(QuarionShareName family, bool create);
std::wstring ValidateReceivePath(const std::wstring& value, bool create, const std::wstring& key,
                                 QuarionShareName family);
std::wstring GetConsoleUserSid();
BEDROCK_EXPORT std::wstring GetQrShareBackupPath(QuarionShareName family, bool create);
BEDROCK_EXPORT std::wstring GetQrShareDocumentPath(QuarionShareName family, bool create);
BEDROCK_EXPORT std::wstring GetQrShareScreenShotPath(QuarionShareName family, bool create);
BEDROCK_EXPORT std::wstring GetQrMirrorPath(QuarionShareName family, bool create);
BEDROCK_EXPORT std::wstring GetQrShareRecvFilePath(QuarionShareName family, bool create);
BEDROCK_EXPORT std::wstring GetReceiveSavePath(QuarionShareName family, bool create);

} // namespace FileInfo
