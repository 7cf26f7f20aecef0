#include "BigdataMapUtil.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "FileInfo.h"
#include "QrXMLDocument.h"
#include "SrwGuards.h"
#include "TallymanLog.h"
#include "shlwapi.h"

namespace {

const char* const kMapFile = "config\\bigdata_map.xml";

// The leading decimal integer of the text (white space, an optional sign, digits; whatever follows is
// ignored), valid only within the ids the SDK accepts.
std::optional<int32_t> ZoViewId(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < 0 || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

} // namespace

using Tallyman::detail::ExclusiveGuard;
using Tallyman::detail::SharedGuard;

BigdataMapUtil::BigdataMapUtil() = default;
BigdataMapUtil::~BigdataMapUtil() = default;

BigdataMapUtil& BigdataMapUtil::GetInstance() {
    static BigdataMapUtil instance;
    return instance;
}

bool BigdataMapUtil::LoadBigdataMap() {
    ExclusiveGuard guard(lock_);
    if (!loaded_)
        loaded_ = UnlockReload();
    return loaded_;
}

bool BigdataMapUtil::ReloadBigdataMap() {
    ExclusiveGuard guard(lock_);
    loaded_ = UnlockReload();
    return loaded_;
}

int BigdataMapUtil::ZoViewIdFromBI(const std::string& biId) {
    SharedGuard guard(lock_);
    auto it = biToZoView_.find(biId);
    return it == biToZoView_.end() ? -1 : it->second;
}

std::string BigdataMapUtil::BIIdFromZoView(int zoViewId) {
    SharedGuard guard(lock_);
    auto it = zoViewToBi_.find(zoViewId);
    return it == zoViewToBi_.end() ? std::string() : it->second;
}

bool BigdataMapUtil::IsZoViewIdMaped(int zoViewId) {
    SharedGuard guard(lock_);
    return zoViewToBi_.count(zoViewId) != 0;
}

bool BigdataMapUtil::IsBIIdMaped(const std::string& biId) {
    SharedGuard guard(lock_);
    return biToZoView_.count(biId) != 0;
}

bool BigdataMapUtil::IsZasdkEnable(const std::string& biId) {
    SharedGuard guard(lock_);
    auto it = records_.find(biId);
    return it == records_.end() || it->second.zasdkEnable;
}

bool BigdataMapUtil::IsBIEnable(const std::string& biId) {
    SharedGuard guard(lock_);
    auto it = records_.find(biId);
    return it == records_.end() || it->second.biEnable;
}

bool BigdataMapUtil::UnlockReload() {
    std::string path;
    if (!FileInfo::GetSelfFullFilePath(path, kMapFile)) {
        Tallyman::detail::Log(LOG_LEVEL_ERROR, "Get bigdata_map.xml path failed.",
                              L"BigdataMapUtil::UnlockReload");
        return false;
    }
    return ParseBigdataMap(path);
}

bool BigdataMapUtil::ParseBigdataMap(const std::string& path) {
    const wchar_t* where = L"BigdataMapUtil::ParseBigdataMap";
    if (!PathFileExistsA(path.c_str())) {
        Tallyman::detail::Log(LOG_LEVEL_ERROR, "bigdata_map.xml not exists in: " + path, where);
        return false;
    }
    QrXMLDocument document;
    if (document.LoadFile(path) != XML_SUCCESS) {
        Tallyman::detail::Log(LOG_LEVEL_ERROR, "bigdata_map.xml is invalid.", where);
        return false;
    }
    ClearStoredContent();
    if (ReadFromXMLDoc(document))
        return loaded_ = true;
    // Half a map would route some events by the old file and some by the new: none at all is safer.
    ClearStoredContent();
    Tallyman::detail::Log(LOG_LEVEL_ERROR, "bigdata_map.xml wrong format!", where);
    return false;
}

bool BigdataMapUtil::ReadFromXMLDoc(QrXMLDocument& document) {
    QrXmlElement root = document.FirstNode("bigdataMap");
    if (root.IsElementNull()) {
        Tallyman::detail::Log(LOG_LEVEL_ERROR, "no bigdataMap node.", L"BigdataMapUtil::ReadFromXMLDoc");
        return false;
    }
    // After the first "report", every sibling counts as a report, whatever its name.
    for (QrXmlElement report = root.FirstNode("report"); !report.IsElementNull();
         report = report.NextSiblingElement("")) {
        if (!ReadFromReportNode(report))
            return false;
    }
    return true;
}

bool BigdataMapUtil::ReadFromReportNode(QrXmlElement& report) {
    const wchar_t* where = L"BigdataMapUtil::ReadFromReportNode";
    QrXmlElement zoview = report.FirstNode("zoview");
    QrXmlElement orvane = report.FirstNode("orvane");
    QrXmlElement zasdk = report.FirstNode("zasdkReport");
    QrXmlElement bi = report.FirstNode("biReport");
    if (zoview.IsElementNull() || orvane.IsElementNull() || zasdk.IsElementNull() || bi.IsElementNull()) {
        Tallyman::detail::Log(LOG_LEVEL_ERROR, "report node's subnode missing.", where);
        return false;
    }
    ReportRecord record;
    record.biId = orvane.Attribute("id");
    auto id = ZoViewId(zoview.Attribute("id"));
    if (!id) {
        Tallyman::detail::Log(LOG_LEVEL_ERROR, "zoview id is NA.", where);
        return false;
    }
    record.zoViewId = *id;
    record.biEnable = bi.Attribute("enable") == "true";
    record.zasdkEnable = zasdk.Attribute("enable") == "true";
    biToZoView_[record.biId] = record.zoViewId;
    zoViewToBi_[record.zoViewId] = record.biId;
    records_[record.biId] = record;
    return true;
}

void BigdataMapUtil::ClearStoredContent() {
    biToZoView_.clear();
    zoViewToBi_.clear();
    records_.clear();
    loaded_ = false;
}
