// File and path functions of the base library: command-line parameters, system error texts, path
// strings, thin wrappers of the file-handle calls, existence and size queries, folder creation,
// deletion and listing, copies with security attributes, and per-user and program-relative files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bedrock_export.h"
#include "windows.h"

namespace DE {

BEDROCK_EXPORT int ParamCount();
BEDROCK_EXPORT std::string ParamStr(int index);
BEDROCK_EXPORT const char* ReadParamToken(const char* position, std::string& token);
BEDROCK_EXPORT void SysErrorMessage(unsigned code, std::string& out);
BEDROCK_EXPORT std::string SysErrorMessageA(unsigned code);
BEDROCK_EXPORT void SysErrorMessage(unsigned code, std::wstring& out);
BEDROCK_EXPORT std::wstring SysErrorMessageW(unsigned code);

BEDROCK_EXPORT int LastDelimiter(const char* delimiters, const std::string& s);
BEDROCK_EXPORT int LastDelimiter(const wchar_t* delimiters, const std::wstring& s);
BEDROCK_EXPORT bool IsPathDelimiter(const std::string& s, int index);
BEDROCK_EXPORT bool IsPathDelimiter(const std::wstring& s, int index);
BEDROCK_EXPORT std::string IncludeTrailingPathDelimiter(const std::string& s);
BEDROCK_EXPORT std::wstring IncludeTrailingPathDelimiter(const std::wstring& s);
BEDROCK_EXPORT std::string ExcludeTrailingPathDelimiter(const std::string& s);
BEDROCK_EXPORT std::wstring ExcludeTrailingPathDelimiter(const std::wstring& s);
BEDROCK_EXPORT std::string ExtractFilePath(const std::string& s);
BEDROCK_EXPORT std::wstring ExtractFilePath(const std::wstring& s);
BEDROCK_EXPORT std::string ExtractFileName(const std::string& s);
BEDROCK_EXPORT std::wstring ExtractFileName(const std::wstring& s);
BEDROCK_EXPORT std::string ChangeFileExt(const std::string& s, const std::string& ext);
BEDROCK_EXPORT std::wstring ChangeFileExt(const std::wstring& s, const std::wstring& ext);

// Open-mode word: 0xFFFF in the low half creates; bits 0-1 access (0 read, 1 write, 2 both), bits
// 4-7 sharing (0 and 1 none, 2 read, 3 write, 4 both).
BEDROCK_EXPORT HANDLE FileOpen(const std::string& path, unsigned mode);
BEDROCK_EXPORT HANDLE FileOpen(const std::wstring& path, unsigned mode);
BEDROCK_EXPORT HANDLE FileCreate(const std::string& path);
BEDROCK_EXPORT HANDLE FileCreate(const std::wstring& path);
BEDROCK_EXPORT void FileClose(HANDLE handle);
BEDROCK_EXPORT int64_t FileSeek(HANDLE handle, int64_t offset, int origin);
BEDROCK_EXPORT int FileSeek(HANDLE handle, int offset, int origin);
BEDROCK_EXPORT int FileRead(HANDLE handle, void* buffer, unsigned count);
BEDROCK_EXPORT int FileWrite(HANDLE handle, const void* buffer, unsigned count);

BEDROCK_EXPORT bool FileExists(const std::string& path);
BEDROCK_EXPORT bool FileExists(const char* path);
BEDROCK_EXPORT bool FileExists(const std::wstring& path);
BEDROCK_EXPORT bool DirectoryExists(const std::string& path);
BEDROCK_EXPORT bool DirectoryExists(const char* path);
BEDROCK_EXPORT bool DirectoryExists(const std::wstring& path);
BEDROCK_EXPORT int64_t FileSize(const std::string& path);
BEDROCK_EXPORT int64_t FileSize(const std::wstring& path);
BEDROCK_EXPORT bool FileDelete(const std::string& path);
BEDROCK_EXPORT bool FileDelete(const char* path);
BEDROCK_EXPORT bool FileDelete(const std::wstring& path);
BEDROCK_EXPORT bool FileDelete(const wchar_t* path);
BEDROCK_EXPORT bool FileRename(const std::string& oldPath, const std::string& newPath);
BEDROCK_EXPORT bool FileRename(const std::wstring& oldPath, const std::wstring& newPath);
BEDROCK_EXPORT bool CreateDir(const std::string& path);
BEDROCK_EXPORT bool CreateDir(const char* path);
BEDROCK_EXPORT bool CreateDir(const std::wstring& path);
BEDROCK_EXPORT bool ForceDirectories(const std::string& path);
BEDROCK_EXPORT bool ForceDirectories(const std::wstring& path);
BEDROCK_EXPORT int FileSizeOrTimeChanged(const std::wstring& path, int64_t size, FILETIME lastWrite,
                                         int& isDirectory);
BEDROCK_EXPORT int IsDirectoryJunction(const wchar_t* path);

BEDROCK_EXPORT std::string GetCurrentPathA();
BEDROCK_EXPORT std::wstring GetCurrentPathW();
BEDROCK_EXPORT std::string GetModuleNameA(HINSTANCE module);
BEDROCK_EXPORT std::wstring GetModuleNameW(HINSTANCE module);
// UTF-8 in and out; name starts with a backslash ("\log\cookie_cur.txt").
BEDROCK_EXPORT std::string GetUserAppdataFullFile(const char* name);
BEDROCK_EXPORT std::string GetDDFullFile(const char* name);
// Product version of the system's kernel library (for the OS version).
bool GetProductVersion(unsigned& major, unsigned& minor, unsigned& build);

BEDROCK_EXPORT int CreateDeepDirectory(const char* path, SECURITY_ATTRIBUTES* attributes);
BEDROCK_EXPORT void DeleteDirectory(const wchar_t* path);
BEDROCK_EXPORT int DeleteDeepDirectory(const char* path);
BEDROCK_EXPORT int DeleteDeepDirectoryW(const std::wstring& path);
BEDROCK_EXPORT int DeletePathFiles(const std::wstring& path);
BEDROCK_EXPORT int DeleteFiles(const std::wstring& folder, std::vector<std::wstring>& pending);
BEDROCK_EXPORT int CopyFileWithSecurityAttr(const char* source, const char* target,
                                            SECURITY_ATTRIBUTES* attributes);
BEDROCK_EXPORT void GetFolderAllFile(const std::wstring& folder, std::vector<std::wstring>& files);
BEDROCK_EXPORT std::wstring GetSpecialFile(const std::vector<std::wstring>& files, std::wstring extension);
BEDROCK_EXPORT bool CreateDACL(SECURITY_ATTRIBUTES* attributes);

} // namespace DE
