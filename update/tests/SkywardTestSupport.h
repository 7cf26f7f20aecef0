// What Skyward's tests share: the installed product's places, a fresh configuration for one case, the
// CA bundle and integrity list that let the update client trust the test server, and the logger's lines.
#pragma once

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "CryptBase.h"
#include "QotaCfgMgr.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "test_tls.h"

namespace skyward_test {

inline const std::wstring kProgramDir = L"C:\\Program Files\\Quarion\\Relocra";
inline const std::wstring kQotaCfg = kProgramDir + L"\\config\\qotacfg.xml";
inline const std::wstring kCaBundle = kProgramDir + L"\\config\\cacert.pem";
inline const std::wstring kIntegrityList = kProgramDir + L"\\config\\CheckFileIntergrity.xml";
inline const char* kCheckPath = "/sp_ard_common/v2/Check.action";

inline std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

inline std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An integrity list with these (element name, Path, Sha256) entries; an empty Sha256 leaves the
// attribute out.
struct ListEntry {
    std::string element;
    std::string path;
    std::string sha256;
};

inline std::string IntegrityList(const std::vector<ListEntry>& entries,
                                 const std::string& rootName = "Check") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + rootName + ">\n";
    for (const auto& e : entries) {
        xml += "  <" + e.element + " Path=\"" + e.path + "\"";
        if (!e.sha256.empty())
            xml += " Sha256=\"" + e.sha256 + "\"";
        xml += "/>\n";
    }
    return xml + "</" + rootName + ">\n";
}

inline void Write(const platform::testing::ScopedMachine& m, const std::wstring& path,
                  const std::string& bytes) {
    platform::testing::WriteBytes(m.Map(path), bytes);
}

// The digest of a file of the machine as the integrity list holds it (upper-case hex).
inline std::string DigestOf(const std::wstring& path) {
    return DE::GetFileSha256Hex(platform::WideToAnsi(path));
}

// The installation's CA bundle holds the test CA, and the integrity list names its digest.
inline void TrustTestServer(const platform::testing::ScopedMachine& m) {
    Write(m, kCaBundle, platform::testing::TestCa::Shared().CertPem());
    Write(m, kIntegrityList, IntegrityList({{"FileAttributes", "config\\cacert.pem", DigestOf(kCaBundle)}}));
}

inline std::string QotaCfg(const std::string& host, const std::string& check, const std::string& nums) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QotaConfig>\n";
    if (!host.empty())
        xml += "  <QOTAZocenterHostURL>" + host + "</QOTAZocenterHostURL>\n";
    if (!check.empty())
        xml += "  <QOTACheckURL>" + check + "</QOTACheckURL>\n";
    if (!nums.empty())
        xml += "  <QueryNums>" + nums + "</QueryNums>\n";
    return xml + "</QotaConfig>\n";
}

// The logger's lines that hold this text.
inline std::vector<std::string> Logged(const std::string& part) {
    std::vector<std::string> lines;
    for (const auto& l : platform::testing::CapturedTexts("logger")) {
        std::string line = platform::WideToUtf8(l);
        if (line.find(part) != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

} // namespace skyward_test

// The process's configuration is read once; a case that changes the file reads it again in place.
class QotaCfgMgrTestAccess {
  public:
    static QotaCfgMgr Read() { return QotaCfgMgr(); }
    static void Reload() { *QotaCfgMgr::GetInstance() = QotaCfgMgr(); }
};
