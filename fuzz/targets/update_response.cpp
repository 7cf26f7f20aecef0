// The update client's server answers (Skyward): the input is one answer body, read as each of its
// readers reads it — the version query's JSON (QotaAdapter::AnalyzeResponse), a package's file list
// and change log (QotaAnalysis::AnalysisMemory) and the flat XML form of a package record
// (QotaAnalysis::TransToStruct). Results stay within the documented codes, nothing read is longer
// than the answer, a file list names only the update package with a hash kind the downloader knows,
// a change log has one type per feature, and a package record
// written out and read again is unchanged.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QotaAdapter.h"
#include "QotaAnalysis.h"

namespace {

constexpr const char* NAME = "update_response";

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void CheckLength(const std::string& value, size_t size, const char* what) {
    fuzz::Check(value.size() <= size, NAME, std::string(what) + " is longer than the answer");
}

void Query(const std::string& body) {
    QotaAdapter adapter;
    std::vector<PackageInfo> packages;
    QOTAResult result = adapter.AnalyzeResponse(body, packages);
    fuzz::Check(result == QOTA_NO_NEW_VERSION || result == QOTA_HAS_NEW_VERSION || result == QOTA_NO_STATUS ||
                    result == QOTA_BAD_STATUS,
                NAME, "a query answer read to a code outside the documented ones");
    fuzz::Check((result == QOTA_HAS_NEW_VERSION) == !packages.empty(), NAME,
                "packages came with a result other than a new version");
    fuzz::Check(packages.size() <= body.size(), NAME, "more packages than bytes in the answer");
    for (const PackageInfo& p : packages) {
        for (const std::string* field : {&p.name, &p.version, &p.versionID, &p.versionType, &p.createTime,
                                         &p.description, &p.url, &p.reserveUrl, &p.size})
            CheckLength(*field, body.size(), "a package field");
    }
}

void FileList(const std::string& body, int country) {
    FileListInfo info;
    if (!QotaAnalysis(country).AnalysisMemory(body, info))
        return;
    fuzz::Check(info.fileName.empty() || Lower(info.fileName) == "update.zip", NAME,
                "a file list named a file other than the update package");
    fuzz::Check(info.hashAlgorithm.empty() || info.hashAlgorithm == "md5" || info.hashAlgorithm == "sha256",
                NAME, "a hash kind the downloader does not know");
    for (const std::string* field : {&info.fileName, &info.hashValue, &info.downloadUrl})
        CheckLength(*field, body.size(), "a file list field");
}

void ChangeLogOf(const std::string& body) {
    ChangeLog log;
    if (!QotaAnalysis(0).AnalysisMemory(body, "en-us", log))
        return;
    fuzz::Check(log.features.size() == log.featureTypes.size(), NAME, "a feature without its type");
    CheckLength(log.version, body.size(), "the change log's version");
    for (const std::string& f : log.features)
        CheckLength(f, body.size(), "a feature");
}

void Record(const std::string& body) {
    PackageInfo package;
    if (!QotaAnalysis().TransToStruct(body, package))
        return;
    std::string written;
    fuzz::Check(QotaAnalysis().TransToMemory(package, written), NAME, "a package record cannot be written");
    PackageInfo again;
    fuzz::Check(QotaAnalysis().TransToStruct(written.substr(0, written.find('\0')), again), NAME,
                "a written package record does not read again");
    // The parser turns a carriage return into a line feed, so a value holding one (from "&#13;") reads
    // back as a line feed; the record's writer cannot keep it.
    for (const std::string* field : {&package.name, &package.version, &package.url, &package.reserveUrl,
                                     &package.componentID, &package.downloadUrl, &package.size})
        if (field->find('\r') != std::string::npos)
            return;
    fuzz::Check(again.name == package.name && again.version == package.version && again.url == package.url &&
                    again.reserveUrl == package.reserveUrl && again.componentID == package.componentID &&
                    again.downloadUrl == package.downloadUrl && again.size == package.size,
                NAME, "a package record read again differs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    const std::string body(reinterpret_cast<const char*>(data), size);
    Query(body);
    FileList(body, 0);
    FileList(body, 1);
    ChangeLogOf(body);
    Record(body);
    return 0;
}
