// DE::Registry: the system's one way into the registry. An object holds a root key, at most one open
// current key with its path, an access mask (whose WOW64 bits choose the registry view) and a
// lazy-write flag; the static operations do one whole read or write through a temporary object.
#pragma once

#include <string>
#include <vector>

#include "Bedrock_export.h"
#include "windows.h"

namespace DE {

class BEDROCK_EXPORT Registry {
  public:
    enum RegDataType { Unknown = 0, String = 1, ExpandString = 2, Integer = 3, Binary = 4, LongLong = 5 };

    struct RegDataInfo {
        RegDataType dataType = Unknown;
        int dataSize = 0;
    };

    struct RegKeyInfo {
        DWORD subKeyCount;
        DWORD maxSubKeyLength;
        DWORD valueCount;
        DWORD maxValueNameLength;
        DWORD maxValueDataSize;
        FILETIME lastWriteTime;
    };

    enum RegExistsType { Error = 0, Exists = 1, NotExists = 2 };

    Registry();
    explicit Registry(DWORD access);
    virtual ~Registry();
    // Two objects would both close the one key handle.
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    HKEY GetRootKey() const { return rootKey_; }
    void SetRootKey(HKEY root);
    HKEY GetCurrentKey() const { return currentKey_; }
    std::wstring GetCurrentPathW() const { return currentPath_; }
    bool GetLazyWrite() const { return lazyWrite_; }
    void SetLazyWrite(bool lazyWrite) { lazyWrite_ = lazyWrite; }
    DWORD GetAccess() const { return access_; }
    void SetAccess(DWORD access) { access_ = access; }
    bool CheckResult(int code);
    int GetLastResult() const { return lastResult_; }
    void CloseKey();
    bool RegistryConnect(const std::wstring& machine);
    void MoveKey(const std::wstring& from, const std::wstring& to, bool deleteOld);

    bool OpenKey(const std::wstring& path, bool canCreate);
    bool OpenKey(HKEY root, const std::wstring& path, bool canCreate);
    bool OpenKeyReadOnly(const std::wstring& path);
    bool OpenKeyReadOnly(HKEY root, const std::wstring& path);
    bool CreateKey(const std::wstring& path);
    bool KeyExists(const std::wstring& path);

    bool ReadInteger(const std::wstring& name, int& out);
    bool ReadLongLong(const std::wstring& name, long long& out);
    bool ReadBool(const std::wstring& name, bool& out);
    bool ReadFloat(const std::wstring& name, double& out);
    bool ReadString(const std::wstring& name, std::wstring& out);
    bool ReadBinaryData(const std::wstring& name, void* buffer, int bufferSize, int& size);
    bool WriteInteger(const std::wstring& name, int value);
    bool WriteBool(const std::wstring& name, bool value);
    bool WriteLongLong(const std::wstring& name, long long value);
    bool WriteFloat(const std::wstring& name, double value);
    bool WriteString(const std::wstring& name, const std::wstring& text);
    bool WriteExpandString(const std::wstring& name, const std::wstring& text);
    bool WriteBinaryData(const std::wstring& name, void* data, int size);
    bool ValueExists(const std::wstring& name);
    bool GetDataInfo(const std::wstring& name, RegDataInfo& info);
    int GetDataSize(const std::wstring& name);
    RegDataType GetDataType(const std::wstring& name);
    bool DeleteValue(const std::wstring& name);
    bool RenameValue(const std::wstring& oldName, const std::wstring& newName);

    bool GetKeyInfo(RegKeyInfo& info);
    bool HasSubKeys();
    bool GetKeyNames(std::vector<std::wstring>& names);
    bool GetValueNames(std::vector<std::wstring>& names);
    bool DeleteKey(const std::wstring& path);
    bool RegDeleteAll(HKEY root, const std::wstring& subKey);
    bool LoadKey(const std::wstring& subKey, const std::wstring& file);
    bool UnLoadKey(const std::wstring& subKey);
    bool ReplaceKey(const std::wstring& path, const std::wstring& newFile, const std::wstring& oldFile);
    bool RestoreKey(const std::wstring& path, const std::wstring& file);
    bool SaveKey(const std::wstring& path, const std::wstring& file);

    static bool GetValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& out,
                         DWORD access);
    static bool GetValue(HKEY root, const std::wstring& path, const std::wstring& name, int& out,
                         DWORD access);
    static bool GetValue(HKEY root, const std::wstring& path, const std::wstring& name, long long& out,
                         DWORD access);
    static bool GetValue(HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& out,
                         DWORD access);
    static bool GetValue(HKEY root, const std::wstring& path, const std::wstring& name, void* buffer,
                         int bufferSize, int& size, DWORD access);
    static bool SetValue(HKEY root, const std::wstring& path, const std::wstring& name, const int& value,
                         DWORD access);
    static bool SetValue(HKEY root, const std::wstring& path, const std::wstring& name, const DWORD& value,
                         DWORD access);
    static bool SetValue(HKEY root, const std::wstring& path, const std::wstring& name,
                         const long long& value, DWORD access);
    static bool SetValue(HKEY root, const std::wstring& path, const std::wstring& name,
                         const std::wstring& value, DWORD access);
    static bool SetValue(HKEY root, const std::wstring& path, const std::wstring& name, void* data, int size,
                         DWORD access);
    static bool GetKeys(HKEY root, const std::wstring& path, std::vector<std::wstring>& names, DWORD access);
    static bool GetNames(HKEY root, const std::wstring& path, std::vector<std::wstring>& names, DWORD access);
    static bool DelName(HKEY root, const std::wstring& path, const std::wstring& name, DWORD access);
    static bool DelKey(HKEY root, const std::wstring& path, DWORD access);
    static RegExistsType RegExists(HKEY root, const std::wstring& path, const std::wstring& name,
                                   DWORD access);
    static void SetRegKVAServicePath(bool quote);

    bool IsSubKeyExist(HKEY root, const std::wstring& path, const std::string& name);
    bool IsRegKeyExist(HKEY root, const std::wstring& path, const std::string& name);

  protected:
    HKEY GetBaseKey(bool relative) const;
    HKEY GetKey(const std::wstring& path);
    void SetCurrentKey(HKEY key) { currentKey_ = key; }
    void ChangeKey(HKEY key, const std::wstring& path);
    bool GetData(const std::wstring& name, void* buffer, int& size, RegDataType& type);
    bool PutData(const std::wstring& name, const void* data, int size, RegDataType type);

  private:
    HKEY FeathRootKey(std::wstring path, std::wstring& rest);
    // Closes the current key (flushing it first unless writes are lazy) and clears the path.
    void CloseCurrent();
    bool WriteText(const std::wstring& name, const std::wstring& text, DWORD type, const wchar_t* function);
    bool QueryRaw(const std::wstring& name, DWORD& type, void* buffer, DWORD& size);

    HKEY rootKey_ = HKEY_CURRENT_USER;
    HKEY currentKey_ = nullptr;
    bool lazyWrite_ = true;
    std::wstring currentPath_;
    bool rootConnected_ = false;
    DWORD access_ = KEY_ALL_ACCESS;
    int lastResult_ = 0;
};

} // namespace DE
