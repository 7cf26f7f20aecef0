#include "UpdatePackage.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "AppLog.h"
#include "AppMigrationUtil.h"
#include "BasicApi.h"
#include "DEFile.h"
#include "TransferHelpers.h"
#include "ZipCompress.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "processes.h"
#include "stringapiset.h"
#include "wincrypt_certs.h"
#include "winuser_shell.h"
#include "wintrust.h"
#include "platform/text.h"

using cargo_app_log::Log;

namespace {

// The maker's names as the common name of the installer's signing certificate.
const wchar_t* const kCompanyNames[] = {L"Quarion Technologies Co., Ltd.", L"Quarion Device Co., Ltd."};

// The installer of the last accepted package; empty unless the last unpack was accepted. It is held open
// without write or delete sharing from its check until it has started, so what starts is what was checked.
std::wstring entryFilePath;
HANDLE entryFileHold = INVALID_HANDLE_VALUE;
std::mutex entryFileMutex;

// Called with entryFileMutex held.
void ReleaseEntryFile() {
    entryFilePath.clear();
    if (entryFileHold != INVALID_HANDLE_VALUE)
        CloseHandle(entryFileHold);
    entryFileHold = INVALID_HANDLE_VALUE;
}

std::string ToUpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void SplitVersionSuffix(const std::string& version, std::string& mainPart, std::string& suffix) {
    size_t open = version.find('(');
    size_t close = version.find(')');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        mainPart = version.substr(0, open) + version.substr(close + 1);
        suffix = version.substr(open + 1, close - open - 1);
    } else {
        mainPart = version;
        suffix.clear();
    }
}

// Two runs of decimal digits compared as whole numbers, however long.
int CompareDigitRuns(std::string x, std::string y) {
    x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
    y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The first run of decimal digits anywhere in the text (what the pattern "([0-9]+)" finds first);
// scanned by hand, as the library's regular expressions recurse once per character of a long run.
bool FirstDigitRun(const std::string& text, std::string& run) {
    size_t start = text.find_first_of("0123456789");
    if (start == std::string::npos)
        return false;
    size_t end = text.find_first_not_of("0123456789", start);
    run = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

int CompareVersionField(const std::string& x, const std::string& y) {
    std::string rx, ry;
    if (!FirstDigitRun(x, rx) || !FirstDigitRun(y, ry))
        return x.compare(y);
    // Only the first run of digits counts: 10a and 10b are equal.
    return CompareDigitRuns(rx, ry);
}

int CompareVersionNumbers(const std::string& a, const std::string& b) {
    if (a == b)
        return 0;
    std::vector<std::string> fa, fb;
    SplitString(a, ".", fa);
    SplitString(b, ".", fb);
    // Different field counts count as equal: 1.2 and 1.2.0 are the same version.
    if (fa.size() != fb.size())
        return 0;
    if (fa.size() == 1) {
        int c = CompareVersionField(a, b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    for (size_t i = 0; i < fa.size(); ++i) {
        int c = CompareVersionField(fa[i], fb[i]);
        if (c < 0)
            return -1;
        if (c > 0)
            return 1;
    }
    return 0;
}

int CompareSuffix(const std::string& x, const std::string& y) {
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        auto cx = static_cast<signed char>(x[i]);
        auto cy = static_cast<signed char>(y[i]);
        if (cx != cy)
            return cx > cy ? 1 : -1;
    }
    if (x.size() == y.size())
        return 0;
    return x.size() > y.size() ? 1 : -1;
}

std::wstring FindFileByType(const std::vector<std::wstring>& files, const std::wstring& type) {
    for (const auto& file : files)
        if (BasicApi::IsMatchFileType(file, type))
            return file;
    return std::wstring();
}

// A folder beside the package that did not exist before, so that only this package's files are in it.
bool MakeFreshFolder(const std::string& parent, const std::string& zipPath, std::string& folder) {
    std::string stem = zipPath.substr(zipPath.find_last_of("\\/") + 1);
    if (size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0)
        stem.erase(dot);
    for (int attempt = 0; attempt < 16; ++attempt) {
        folder = parent + stem + "_" + AppMigrationUtil::GenerateRandomString(8);
        if (CreateDirectoryA(folder.c_str(), nullptr))
            return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

// Unpacks the package into a fresh folder beside it and finds its first file of the type.
int UnZipAndFindEntryFileByType(const std::string& zipPath, const std::string& fileType,
                                std::wstring& found) {
    found.clear();
    size_t slash = zipPath.find_last_of("\\/");
    std::string parent = slash == std::string::npos ? std::string() : zipPath.substr(0, slash + 1);
    std::string folder;
    DWORD attributes = GetFileAttributesA(zipPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !MakeFreshFolder(parent, zipPath, folder)) {
        Log(LOG_LEVEL_ERROR, L"UnCompress failed !!!", L"UnZipAndFindEntryFileByType");
        return -1;
    }
    std::string destination = folder + "\\";
    if (!ZipCompress::UnCompress(zipPath.c_str(), destination.c_str(), nullptr, nullptr)) {
        Log(LOG_LEVEL_ERROR, L"UnCompress failed !!!", L"UnZipAndFindEntryFileByType");
        return -1;
    }
    std::vector<std::wstring> files;
    DE::GetFolderAllFile(platform::AnsiToWide(folder), files);
    Log(LOG_LEVEL_PROGRESS, L"Find: " + std::to_wstring(files.size()) + L" numbers files",
        L"UnZipAndFindEntryFileByType");
    found = FindFileByType(files, platform::AnsiToWide(fileType));
    if (found.empty()) {
        Log(LOG_LEVEL_ERROR, L"GetFileByType failed !!! format is " + platform::AnsiToWide(fileType),
            L"UnZipAndFindEntryFileByType");
        return -1;
    }
    return 0;
}

int UnZipFile(const std::wstring& zipPath, std::wstring& found) {
    std::string narrow = platform::WideToAnsi(zipPath);
    if (UnZipAndFindEntryFileByType(narrow, "exe", found) != 0) {
        Log(LOG_LEVEL_ERROR, L"UnZipAndFindEntryFileByType failed.", L"UnZipFile");
        DE::FileDelete(zipPath);
        return -1;
    }
    return 0;
}

// The common names of an X.500 subject text ("C=CN, O=\"A, B\", CN=Name"); quoted values unquoted.
std::vector<std::wstring> CommonNames(const std::wstring& subject) {
    std::vector<std::wstring> names;
    size_t i = 0;
    while (i < subject.size()) {
        while (i < subject.size() && subject[i] == L' ')
            ++i;
        size_t eq = subject.find(L'=', i);
        if (eq == std::wstring::npos)
            break;
        std::wstring key = subject.substr(i, eq - i);
        std::wstring value;
        i = eq + 1;
        if (i < subject.size() && subject[i] == L'"') {
            for (++i; i < subject.size(); ++i) {
                if (subject[i] == L'"') {
                    if (i + 1 < subject.size() && subject[i + 1] == L'"') {
                        value += L'"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += subject[i];
            }
            while (i < subject.size() && subject[i] != L',' && subject[i] != L'+' && subject[i] != L';')
                ++i;
        } else {
            size_t end = subject.find_first_of(L",+;", i);
            if (end == std::wstring::npos)
                end = subject.size();
            value = subject.substr(i, end - i);
            while (!value.empty() && value.back() == L' ')
                value.pop_back();
            i = end;
        }
        if (i < subject.size())
            ++i; // the separator
        if (key == L"CN")
            names.push_back(value);
    }
    return names;
}

// The file's signature verifies and its first signer's certificate names exactly this common name.
bool VerifyDigitalSignatureEx(const std::wstring& filePath, const std::wstring& signer) {
    if (filePath.empty() || signer.empty())
        return false;
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = filePath.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    HWND none = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    LONG result = WinVerifyTrust(none, &action, &data);
    if (result != 0) {
        Log(LOG_LEVEL_PROGRESS, L"ret: " + std::to_wstring(result), L"VerifyDigitalSignatureEx");
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(none, &action, &data);
        return false;
    }
    bool accepted = false;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* first = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* cert = first ? WTHelperGetProvCertFromChain(first, 0) : nullptr;
    if (cert && cert->pCert) {
        DWORD format = CERT_X500_NAME_STR;
        DWORD chars = CertGetNameStringW(cert->pCert, CERT_NAME_RDN_TYPE, 0, &format, nullptr, 0);
        std::vector<wchar_t> name(chars ? chars : 1, L'\0');
        CertGetNameStringW(cert->pCert, CERT_NAME_RDN_TYPE, 0, &format, name.data(), chars);
        // The whole common name must be the maker's: a name that merely contains it is another signer.
        std::vector<std::wstring> commonNames = CommonNames(name.data());
        accepted = commonNames.size() == 1 && commonNames.front() == signer;
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(none, &action, &data);
    return accepted;
}

} // namespace

extern "C" int CompareVersion(const wchar_t* lhs, const wchar_t* rhs) {
    if (lhs == rhs)
        return 0;
    std::wstring left = lhs ? lhs : L"";
    std::wstring right = rhs ? rhs : L"";
    Log(LOG_LEVEL_PROGRESS, L"CompareVersion: compare " + left + L" with " + right, L"CompareVersion");
    std::string leftMain, leftSuffix, rightMain, rightSuffix;
    SplitVersionSuffix(platform::WideToAnsi(left), leftMain, leftSuffix);
    SplitVersionSuffix(platform::WideToAnsi(right), rightMain, rightSuffix);
    int result = CompareVersionNumbers(ToUpperAscii(leftMain), ToUpperAscii(rightMain));
    if (result == 0)
        result = CompareSuffix(ToUpperAscii(leftSuffix), ToUpperAscii(rightSuffix));
    Log(LOG_LEVEL_PROGRESS, L"Compare result is: " + std::to_wstring(result), L"CompareVersion");
    return result;
}

extern "C" bool UnzipFileAndCheckSignature(const wchar_t* zipPath) {
    std::lock_guard<std::mutex> lock(entryFileMutex);
    // Whatever an earlier package left is void now: only this package, once accepted, may be started.
    ReleaseEntryFile();
    std::wstring found;
    if (!zipPath || UnZipFile(zipPath, found) != 0) {
        Log(LOG_LEVEL_ERROR, L"UnZip file error.", L"UnzipFileAndCheckSignature");
        return false;
    }
    HANDLE hold = CreateFileW(found.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hold == INVALID_HANDLE_VALUE) {
        Log(LOG_LEVEL_ERROR,
            L"installer not opened for its check, errcode : " + std::to_wstring(GetLastError()),
            L"UnzipFileAndCheckSignature");
        return false;
    }
    for (const wchar_t* company : kCompanyNames) {
        if (VerifyDigitalSignatureEx(found, company)) {
            entryFilePath = found;
            entryFileHold = hold;
            return true;
        }
    }
    CloseHandle(hold);
    return false;
}

extern "C" int InstallUpdatePackage() {
    // Held through the start: another unpack cannot release the installer while it is being started.
    std::lock_guard<std::mutex> lock(entryFileMutex);
    std::wstring installer = entryFilePath;
    if (installer.empty()) {
        Log(LOG_LEVEL_PROGRESS, L"entryFilePath is empty.", L"InstallUpdatePackage");
        return -1;
    }
    std::string path = platform::WideToAnsi(installer);
    // Quoted, so that a folder name with blanks cannot make another program the one started.
    std::string commandLine = "\"" + path + "\" -ParaStart=1";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Started: the next start needs a package checked again.
    ReleaseEntryFile();
    return 0;
}
