// The installation's integrity list, config\CheckFileIntergrity.xml, which vouches for the CA bundle
// and the plug-ins by their SHA-256: the input is the list, read by both of its readers (Skyward's
// CompareFileIntergrity and Quillet's SystemEnvironment::CompareFileIntergrityCp) for a shipped file
// and one written here. Whatever the list holds, the readers finish, and a file is vouched for only
// when an element of the list carries a Sha256 attribute equal to the file's own digest.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CryptBase.h"
#include "FuzzSupport.h"
#include "QotaNetworkProc.h"
#include "QrXMLDocument.h"
#include "QrXmlAttribute.h"
#include "QrXmlElement.h"
#include "SystemEnvironment.h"

namespace {

constexpr const char* NAME = "integrity_list";
constexpr const wchar_t* LIST = L"C:\\Program Files\\Quarion\\Relocra\\config\\CheckFileIntergrity.xml";
const std::string PROGRAM = "C:\\Program Files\\Quarion\\Relocra";
const char* const FILES[] = {"config\\cacert.pem", "config\\fuzz\\vouched.bin"};

// Whether any element of the text carries Sha256="digest", wherever it stands.
bool ListsDigest(const std::string& text, const std::string& digest) {
    QrXMLDocument document;
    if (document.Parse(text) != 0)
        return false;
    std::vector<QrXmlElement> pending;
    QrXmlElement root = document.RootElement();
    if (!root.IsElementNull())
        pending.push_back(root);
    while (!pending.empty()) {
        QrXmlElement element = pending.back();
        pending.pop_back();
        QrXmlAttribute sha = element.FirstAttribute("Sha256");
        if (!sha.IsAttributeNull() && sha.Value() == digest)
            return true;
        for (QrXmlElement child = element.FirstNode(""); !child.IsElementNull();
             child = child.NextSiblingElement(""))
            pending.push_back(child);
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const std::filesystem::path list = fuzz::Map(LIST);
    static const bool written = [] {
        std::filesystem::path file =
            fuzz::Map(L"C:\\Program Files\\Quarion\\Relocra\\config\\fuzz\\vouched.bin");
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "a plug-in the list vouches for\n";
        return true;
    }();
    (void)written;
    std::filesystem::create_directories(list.parent_path());
    std::ofstream(list, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const std::string text(reinterpret_cast<const char*>(data), size);

    for (const char* relative : FILES) {
        const std::string absolute = PROGRAM + "\\" + relative;
        const std::string digest = DE::GetFileSha256Hex(absolute);
        fuzz::Check(!digest.empty(), NAME, "a file to check has no digest");
        const bool listed = ListsDigest(text, digest);
        const bool vouched[] = {
            CompareFileIntergrity(relative),
            SystemEnvironment::CompareFileIntergrity(relative),
            SystemEnvironment::CompareFileIntergrityCp(absolute, true, false),
        };
        for (bool v : vouched)
            fuzz::Check(!v || listed, NAME, std::string("vouched for without its digest: ") + relative);
    }
    return 0;
}
