// The common helpers of the tree builder, the setting models, the transfer engine and the settings
// library: code-page conversions, path strings, folder creation, free names for files that already
// exist, folder listings, the user's known folders, whole-file reading and writing, the two settings
// JSON maps, flat JSON objects and URL percent-encoding. No function throws.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Toolsmith_export.h"

namespace BasicApi {

// Code page 0 is the machine's ANSI page. An empty result for empty input or a failed conversion.
TOOLSMITH_EXPORT std::string WStringToString(const std::wstring& text, unsigned codePage);
TOOLSMITH_EXPORT std::wstring StringToWString(const std::string& text, unsigned codePage);

// "\\?\" + path for paths of 260 characters or more.
TOOLSMITH_EXPORT std::wstring AddLongPathPrefix(const std::wstring& path);
// The last component (a trailing backslash ignored); empty for a path Windows refuses as a path.
TOOLSMITH_EXPORT std::wstring GetPathName(std::wstring& path);
// Moves a path from the folder `from` to the folder `to`, whatever drive letter `from` named.
TOOLSMITH_EXPORT void ReplaceTargetPath(std::wstring& path, const std::wstring& from, const std::wstring& to);
// The text after the last backslash; empty without a backslash.
TOOLSMITH_EXPORT std::wstring GetFileNameByPath(std::wstring path);
// Creates every missing folder of the path; false for a path that does not start with a drive.
TOOLSMITH_EXPORT bool RecursiveDirectory(const std::wstring& path);
// When the path exists, replaces it by a free name: name.old.ext, else name.old.NNNN.ext.
TOOLSMITH_EXPORT void RenameFile(std::wstring& path);
// Whether the extension, without its dot and with A-Z lower-cased, is `type`.
TOOLSMITH_EXPORT bool IsMatchFileType(const std::wstring& path, const std::wstring& type);
// The files (not folders) directly in dir, as full paths.
TOOLSMITH_EXPORT void GetFolderFilesList(const std::wstring& dir, std::vector<std::wstring>& files);
// (name, path) of the user's Videos, Pictures, Documents, Downloads, Music and Desktop folders, in
// that order, leaving out those the machine cannot resolve.
TOOLSMITH_EXPORT void GetUserFolders(std::vector<std::pair<std::wstring, std::wstring>>& folders);
// Appends the full path of every file directly in dir matching pattern; dir and pattern are UTF-8.
TOOLSMITH_EXPORT void GetFilesByPath(std::vector<std::wstring>& files, std::string dir, std::string pattern);
// Reads a whole file into a new buffer that the caller frees with delete[].
TOOLSMITH_EXPORT bool FileRead(std::wstring path, char** data, uint64_t& size);
// Writes a buffer to a new file; an existing file is refused and left as it is. A write that fails
// (a full disk) removes the file it created.
TOOLSMITH_EXPORT bool FileWrite(std::wstring path, char* data, uint64_t size);

// The settings-map JSON: setting name to the files that travel with the setting.
TOOLSMITH_EXPORT bool SettingMapToJson(const std::map<std::wstring, std::vector<std::wstring>>& map,
                                       std::string& json);
TOOLSMITH_EXPORT bool SettingJsonToMap(std::map<std::wstring, std::vector<std::wstring>>& map,
                                       std::string json);
// The result-map JSON: setting name to the setting's result type.
TOOLSMITH_EXPORT bool SettingResultMapToJson(const std::map<std::wstring, int>& map, std::string& json);
TOOLSMITH_EXPORT bool SettingResultJsonToMap(std::map<std::wstring, int>& map, std::string json);
// Adds (name, text) pairs as members of the JSON object text json; a text that is itself JSON is added
// as that value.
TOOLSMITH_EXPORT void
AddStringVectorToJsonString(std::string& json, const std::vector<std::pair<std::string, std::string>>& pairs);
TOOLSMITH_EXPORT void
AddWStringVectorToJsonString(std::string& json,
                             const std::vector<std::pair<std::wstring, std::wstring>>& pairs);
TOOLSMITH_EXPORT bool GetJsonLongLongValueByKey(const std::string& json, const std::string& key,
                                                int64_t& value);
TOOLSMITH_EXPORT void GetPairsSecondDatas(const std::vector<std::pair<std::wstring, std::wstring>>& pairs,
                                          std::vector<std::wstring>& seconds);
TOOLSMITH_EXPORT std::string URLEncode(const std::string& text);
TOOLSMITH_EXPORT std::string URLDecode(const std::string& text);

} // namespace BasicApi
