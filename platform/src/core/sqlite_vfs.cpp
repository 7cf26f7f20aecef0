// SQLite's win32 VFS: Windows paths onto the machine's files; keeps the one registered VFS object.
//
// Every call but the naming of a file goes to SQLite's own Linux VFS.
//
// So SQLite's opens do not enter the machine's share table (files/share.cpp), and their files are not held
// against the file functions as Windows holds them (SQLite's win32 VFS shares reading and writing, not
// deletion). Only SQLite opens a database and the journal, WAL and shared memory beside it, and between
// connections and processes its own locks rule, which the Linux VFS keeps as the win32 one does. What a
// caller could see is a DeleteFileW or MoveFileExW of a database that a connection has open: Windows
// refuses it with ERROR_SHARING_VIOLATION, here it goes through. No code of the system deletes or renames a
// database file through the file functions, so none depends on the difference; holding SQLite's files in
// the table would cost every open of a journal an entry, and a wrapped file object for each.
//
// Why a VFS rather than a mapping function each caller applies: SQLite names files itself (the
// journal, the WAL and its shared memory beside the database, databases attached by SQL). It derives
// them all from the full path the VFS gives it, so mapping in that one place covers every file a
// connection opens, and the callers hand SQLite the Windows path as the Windows build does.
#include "platform/sqlite.h"

#include <algorithm>
#include <mutex>
#include <string>

#include <sqlite3.h>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform::sqlite {

namespace {

constexpr const char* kName = "win32";
// A mapped path is longer than its Windows path: the machine's root comes first, and a UTF-16 code
// unit may take three bytes in UTF-8.
constexpr int kMaxPath = 4096;

sqlite3_vfs* Base(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    std::wstring wide;
    if (!platform::Utf8ToWideStrict(name, wide))
        return SQLITE_CANTOPEN;
    auto mapped = platform::MapPath(wide);
    if (!mapped)
        return SQLITE_CANTOPEN;
    return Base(vfs)->xFullPathname(Base(vfs), mapped->c_str(), size, out);
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    return Base(vfs)->xOpen(Base(vfs), name, file, flags, outFlags);
}
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return Base(vfs)->xDelete(Base(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    return Base(vfs)->xAccess(Base(vfs), name, flags, result);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
    return Base(vfs)->xDlOpen(Base(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
    Base(vfs)->xDlError(Base(vfs), size, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return Base(vfs)->xDlSym(Base(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
    Base(vfs)->xDlClose(Base(vfs), handle);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
    return Base(vfs)->xRandomness(Base(vfs), size, out);
}
int Pause(sqlite3_vfs* vfs, int microseconds) {
    return Base(vfs)->xSleep(Base(vfs), microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* now) {
    return Base(vfs)->xCurrentTime(Base(vfs), now);
}
int LastError(sqlite3_vfs* vfs, int size, char* out) {
    return Base(vfs)->xGetLastError(Base(vfs), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    return Base(vfs)->xCurrentTimeInt64(Base(vfs), now);
}
int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
    return Base(vfs)->xSetSystemCall(Base(vfs), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
    return Base(vfs)->xGetSystemCall(Base(vfs), name);
}
const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
    return Base(vfs)->xNextSystemCall(Base(vfs), name);
}

} // namespace

const char* WindowsVfs() {
    static std::once_flag once;
    static sqlite3_vfs vfs{};
    std::call_once(once, [] {
        sqlite3_vfs* base = sqlite3_vfs_find("unix");
        if (!base)
            return; // the open then fails: no such VFS
        vfs.iVersion = std::min(base->iVersion, 3);
        vfs.szOsFile = base->szOsFile;
        vfs.mxPathname = std::max(base->mxPathname, kMaxPath);
        vfs.zName = kName;
        vfs.pAppData = base;
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xDlOpen = DlOpen;
        vfs.xDlError = DlError;
        vfs.xDlSym = DlSym;
        vfs.xDlClose = DlClose;
        vfs.xRandomness = Randomness;
        vfs.xSleep = Pause;
        vfs.xCurrentTime = CurrentTime;
        vfs.xGetLastError = LastError;
        vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        vfs.xSetSystemCall = SetSystemCall;
        vfs.xGetSystemCall = GetSystemCall;
        vfs.xNextSystemCall = NextSystemCall;
        sqlite3_vfs_register(&vfs, 0);
    });
    return kName;
}

} // namespace platform::sqlite
