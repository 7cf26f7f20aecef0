// The two registry reads and writes of the well-known folders: the user's receive folder under
// HKEY_USERS and the distributed file system's drive under HKEY_CLASSES_ROOT.
#pragma once

#include <string>

namespace FileInfo::Reg {

enum class Root { Users, ClassesRoot };

// Opens key for reading and reads a string value; false when either step fails.
bool ReadString(Root root, const std::wstring& key, const std::wstring& name, std::wstring& value);
// Opens key, creating it when missing, and writes a string value.
bool WriteString(Root root, const std::wstring& key, const std::wstring& name, const std::wstring& value);

} // namespace FileInfo::Reg
