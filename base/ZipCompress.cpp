#include "ZipCompress.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <minizip/unzip.h>

#include "CodecSupport.h"
#include "DEConversions.h"
#include "DEString.h"
#include "FileInfo.h"
#include "ZipHelper.h"
#include "ZipMappedIo.h"
#include "ZipTraditionalCrypt.h"
#include "crt_stat.h"
#include "crt_wide.h"
#include "direct.h"
#include "platform/text.h"
#include "timezoneapi.h"
#include "windows.h"

namespace {

constexpr int kInternalError = UNZ_INTERNALERROR; // -104
constexpr size_t kNameBuffer = 260;
constexpr size_t kReadBlock = 8192;

void Line(const std::string& message, const wchar_t* function) {
    codec_support::DebugLineA(message, function);
}

std::string CodeLine(const char* head, int code, const char* tail) {
    return std::string(head) + std::to_string(code) + tail;
}

// The canonical form of an ANSI path, or empty when it has none. Forward slashes, which entry names
// use and the file calls accept as separators, are made backslashes first so that their parent
// steps are resolved too.
std::string Canonical(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    std::string canonical;
    return FileInfo::CanonicalizeFilePath(path, canonical) ? canonical : std::string();
}

// Whether the entry's target stays inside the destination: no rooted, drive or UNC names, and no
// parent steps that climb out.
bool InsideDestination(const std::string& destination, const char* name, const std::string& target) {
    if (name[0] == '\\' || name[0] == '/' || std::strchr(name, ':') != nullptr)
        return false;
    std::string root = Canonical(destination), full = Canonical(target);
    if (root.empty() || full.empty())
        return false;
    if (root.back() != '\\')
        root += '\\';
    // A folder entry names the destination's own subfolder; compare with a closing separator.
    std::string candidate = full.back() == '\\' ? full : full + '\\';
    return candidate.size() >= root.size() &&
           platform::EqualsNoCase(DE::AnsiToWString(candidate.substr(0, root.size())),
                                  DE::AnsiToWString(root));
}

void MakeExtractDir(const std::string& target) {
    if (target.empty())
        return;
    std::string path = target;
    if (path.back() == '/' || path.back() == '\\')
        path.pop_back();
    if (_mkdir(path.c_str()) == 0)
        return;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '\\' && path[i] != '/')
            continue;
        std::string prefix = path.substr(0, i);
        if (_mkdir(prefix.c_str()) != 0 && errno == ENOENT) {
            Line("MakeExtraDir couldn't create directory " + prefix, L"MakeExtractDir");
            return;
        }
    }
}

const unsigned long* CrcTable() {
    static const std::array<unsigned long, 256> table = [] {
        std::array<unsigned long, 256> t{};
        const z_crc_t* zt = get_crc_table();
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = zt[i];
        return t;
    }();
    return table.data();
}

// A password-protected entry read raw and decoded here (the minizip library at hand carries no
// decryption); the CRC and size are checked at the end as minizip checks them for plain entries.
class EncryptedEntry {
  public:
    EncryptedEntry(unzFile zip, const unz_file_info64& info) : zip_(zip), info_(info) {}
    ~EncryptedEntry() {
        if (inflating_)
            inflateEnd(&stream_);
    }

    int Open(const char* password) {
        int method = 0;
        int code = unzOpenCurrentFile2(zip_, &method, nullptr, 1);
        if (code != UNZ_OK)
            return code;
        if (method != 0 && method != Z_DEFLATED)
            return UNZ_BADZIPFILE;
        stored_ = method == 0;
        ZipTradInit(keys_, password, CrcTable());
        unsigned char header[12];
        if (unzReadCurrentFile(zip_, header, sizeof header) != static_cast<int>(sizeof header))
            return UNZ_BADZIPFILE;
        ZipTradDecode(keys_, CrcTable(), header, sizeof header);
        if (!stored_) {
            if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
                return UNZ_INTERNALERROR;
            inflating_ = true;
        }
        return UNZ_OK;
    }

    // Like unzReadCurrentFile: bytes produced, 0 at the end, a negative code on failure.
    int Read(char* out, unsigned int size) {
        if (stored_) {
            int got = unzReadCurrentFile(zip_, out, size);
            if (got > 0)
                Account(reinterpret_cast<unsigned char*>(out), static_cast<unsigned>(got), true);
            return got;
        }
        if (ended_)
            return 0;
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = size;
        while (stream_.avail_out == size) {
            if (stream_.avail_in == 0) {
                int got = unzReadCurrentFile(zip_, input_, sizeof input_);
                if (got < 0)
                    return got;
                if (got == 0)
                    return Z_DATA_ERROR; // the deflate stream never ended
                ZipTradDecode(keys_, CrcTable(), input_, static_cast<unsigned long>(got));
                stream_.next_in = input_;
                stream_.avail_in = static_cast<uInt>(got);
            }
            int result = inflate(&stream_, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (result != Z_OK)
                return result == Z_NEED_DICT ? Z_DATA_ERROR : result;
        }
        unsigned produced = size - stream_.avail_out;
        Account(reinterpret_cast<unsigned char*>(out), produced, false);
        return static_cast<int>(produced);
    }

    int Close() {
        int code = unzCloseCurrentFile(zip_);
        if (code != UNZ_OK)
            return code;
        return crc_ == info_.crc && total_ == info_.uncompressed_size ? UNZ_OK : UNZ_CRCERROR;
    }

  private:
    void Account(unsigned char* data, unsigned length, bool decode) {
        if (decode)
            ZipTradDecode(keys_, CrcTable(), data, length);
        crc_ = crc32(crc_, data, length);
        total_ += length;
    }

    unzFile zip_;
    unz_file_info64 info_;
    unsigned long keys_[3] = {};
    z_stream stream_{};
    bool inflating_ = false, stored_ = false, ended_ = false;
    unsigned char input_[kReadBlock];
    uLong crc_ = 0;
    ZPOS64_T total_ = 0;
};

// The entry being extracted: minizip's own reader, or the decoding one for protected entries.
struct EntryReader {
    unzFile zip;
    EncryptedEntry* encrypted;
    int Read(char* out, unsigned int size) {
        return encrypted ? encrypted->Read(out, size) : unzReadCurrentFile(zip, out, size);
    }
    int Close() { return encrypted ? encrypted->Close() : unzCloseCurrentFile(zip); }
};

int CreateOutSingleFile(EntryReader& entry, const std::string& target, char* buffer) {
    std::string canonical = Canonical(target);
    if (canonical.empty())
        return 0;
    FILE* out = nullptr;
    if (errno_t error = _wfopen_s(&out, DE::AnsiToWString(canonical).c_str(), L"wb"))
        return error;
    if (out == nullptr)
        return EINVAL;
    Line("DoExtractCurFile extracting: " + target, L"CreateOutSingleFile");
    int result = 0;
    for (;;) {
        int got = entry.Read(buffer, kReadBlock);
        if (got < 0) {
            Line(CodeLine("DoExtractCurFile error ", got, " with zipfile in unzReadCurrentFile"),
                 L"CreateOutSingleFile");
            result = got;
            break;
        }
        if (got == 0)
            break;
        if (std::fwrite(buffer, static_cast<size_t>(got), 1, out) != 1) {
            Line("DoExtractCurFile error in writing extracted file", L"CreateOutSingleFile");
            result = -1;
            break;
        }
    }
    if (std::fclose(out) != 0 && result == 0) {
        Line("DoExtractCurFile error in writing extracted file", L"CreateOutSingleFile");
        result = -1;
    }
    return result;
}

// The entry's MS-DOS time, taken as local time, becomes the file's creation and last-write time; a
// file that cannot be opened keeps its times.
void StampFile(const std::string& target, uLong dosDate) {
    HANDLE file =
        CreateFileA(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FILETIME created{}, accessed{}, written{}, local{}, utc{};
    if (GetFileTime(file, &created, &accessed, &written) &&
        DosDateTimeToFileTime(static_cast<WORD>(dosDate >> 16), static_cast<WORD>(dosDate & 0xFFFF),
                              &local) &&
        LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(file, &utc, &accessed, &utc);
    CloseHandle(file);
}

int ExtractingFile(unzFile zip, const std::string& target, const unz_file_info64& info, const char* password,
                   SECURITY_ATTRIBUTES* securityAttributes) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBlock]);
    if (!buffer) {
        Line("DoExtractCurFile Error allocating memory", L"ExtractingFile");
        return kInternalError;
    }
    std::unique_ptr<EncryptedEntry> encrypted;
    int code;
    if ((info.flag & 1) && password[0]) {
        encrypted = std::make_unique<EncryptedEntry>(zip, info);
        code = encrypted->Open(password);
    } else {
        // A plain entry ignores a password; so does an encrypted one without it, and fails later.
        code = unzOpenCurrentFilePassword(zip, nullptr);
    }
    EntryReader entry{zip, encrypted.get()};
    if (code != UNZ_OK) {
        Line(CodeLine("DoExtractCurFile error ", code, " with zipfile in unzOpenCurrentFilePassword"),
             L"ExtractingFile");
        return code;
    }
    if (securityAttributes != nullptr) {
        // A fresh empty file made with the caller's descriptor; the data written next keeps it.
        DeleteFileA(target.c_str());
        HANDLE file = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, securityAttributes,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    code = CreateOutSingleFile(entry, target, buffer.get());
    if (code != 0) {
        entry.Close();
        return code;
    }
    StampFile(target, info.dosDate);
    code = entry.Close();
    if (code != UNZ_OK) {
        Line(CodeLine("DoExtractCurFile error ", code, " with zipfile in unzCloseCurrentFile"),
             L"ExtractingFile");
        return code;
    }
    return 0;
}

int DoExtractCurFile(unzFile zip, const std::string& destination, const char* password,
                     SECURITY_ATTRIBUTES* securityAttributes) {
    char name[kNameBuffer] = {};
    unz_file_info64 info{};
    int code = unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    if (code != UNZ_OK) {
        Line(CodeLine("DoExtractCurFile error ", code, " with zipfile in unzGetCurrentFileInfo"),
             L"DoExtractCurFile");
        return code;
    }
    // A name that filled the whole buffer was cut: refuse it rather than write a shortened name.
    if (destination.size() + std::strlen(name) > kNameBuffer || info.size_filename >= kNameBuffer) {
        Line("cat path is long than MAX_PATH", L"DoExtractCurFile");
        return kInternalError;
    }
    std::string target = destination + name;
    if (!InsideDestination(destination, name, target)) {
        Line(std::string("DoExtractCurFile refused entry outside the destination: ") + name,
             L"DoExtractCurFile");
        return kInternalError;
    }
    size_t length = std::strlen(name);
    if (length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\')) {
        MakeExtractDir(target);
        Line(std::string("DoExtractCurFile creating directory: ") + name, L"DoExtractCurFile");
        return 0;
    }
    return ExtractingFile(zip, target, info, password, securityAttributes);
}

int DoExtract(unzFile zip, const std::string& destination, const char* password,
              SECURITY_ATTRIBUTES* securityAttributes) {
    unz_global_info64 global{};
    int code = unzGetGlobalInfo64(zip, &global);
    if (code != UNZ_OK) {
        Line(CodeLine("DoExtract error ", code, " with zipfile in unzGetGlobalInfo"), L"DoExtract");
        return kInternalError;
    }
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        code = DoExtractCurFile(zip, destination, password, securityAttributes);
        if (code != 0)
            return code;
        if (i + 1 < global.number_entry) {
            code = unzGoToNextFile(zip);
            if (code != UNZ_OK) {
                Line(CodeLine("DoExtract error ", code, " with zipfile in unzGoToNextFile"), L"DoExtract");
                return code;
            }
        }
    }
    return 0;
}

} // namespace

bool ZipCompress::UnCompress(const char* zipFile, const char* destination, const char* password,
                             SECURITY_ATTRIBUTES* securityAttributes) {
    // Without a destination there is nothing to keep the entries inside.
    if (zipFile == nullptr || destination == nullptr || destination[0] == '\0')
        return false;
    unzFile zip = unzOpen2_64(zipFile, zip_mapped_io::Functions());
    if (zip == nullptr)
        return false;
    if (password == nullptr) {
        Line("securityValue is empty", L"ZipCompress::UnCompress");
        password = "";
    }
    if (DoExtract(zip, destination, password, securityAttributes) != 0) {
        unzClose(zip);
        return false;
    }
    return unzClose(zip) == UNZ_OK;
}

bool ZipCompress::GetFileList(const char* zipFile, std::vector<std::string>& names) {
    names.clear();
    if (zipFile == nullptr)
        return false;
    unzFile zip = unzOpen2_64(zipFile, zip_mapped_io::Functions());
    if (zip == nullptr)
        return false;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        unzClose(zip);
        return false;
    }
    bool result = true;
    for (int code = unzGoToFirstFile(zip); code == UNZ_OK; code = unzGoToNextFile(zip)) {
        char name[kNameBuffer] = {};
        if (unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            result = false;
            break;
        }
        size_t length = std::strlen(name);
        if (length == 0)
            Line("Current file info is empty", L"ZipCompress::GetFileList");
        if (name[0] == '.' || (length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\')))
            continue;
        names.emplace_back(name);
    }
    unzClose(zip);
    return result;
}

bool ZipCompress::ZipingFiles(std::list<std::string>& files, std::string& zipFile) {
    ZipHelper helper;
    for (const auto& file : files) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            helper.AddFile(file, "");
    }
    return helper.ToZip(zipFile);
}

long long ZipCompress::GetZipFileSize(const std::string& path) {
    struct _stat64 st {};
    // A failed status call leaves the Win32 error of its file-system call for the log line.
    int result = _stat64(path.c_str(), &st);
    // The size field is 32-bit signed: files of 2 GiB or more cannot be measured.
    if (result != 0 || st.st_size > 0x7FFFFFFF) {
        if (result == 0)
            result = -1;
        Line("stat failed: " + std::to_string(result) + " error: " + std::to_string(GetLastError()),
             L"ZipCompress::GetZipFileSize");
        return 0;
    }
    return st.st_size;
}
