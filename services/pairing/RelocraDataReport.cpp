#include "RelocraDataReport.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <system_error>
#include <thread>

#include "Chassislink.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "FileInfo.h"
#include "QrXMLDocument.h"
#include "shlwapi.h"

namespace {

const char kVersionKey[] = "VERSION";

} // namespace

RelocraBasicInfo& RelocraBasicInfo::GetInstance() {
    static RelocraBasicInfo instance;
    return instance;
}

void RelocraBasicInfo::DataReportAsync(ZoEvent& event) {
    try {
        auto copy = std::make_shared<ZoEvent>(event);
        std::thread([copy] { ZoView::Report(*copy); }).detach();
    } catch (const std::exception&) {
        // No thread could be started: the event is lost, as a report the service never takes.
    }
}

void RelocraBasicInfo::DataReportSync(ZoEvent& event) {
    ZoView::Report(event);
}

std::string RelocraBasicInfo::GetRelocarVersion() {
    std::string version;
    std::string path;
    if (!FileInfo::GetSelfFullFilePath(path, "config/AppUpdateStatus.xml") || !PathFileExistsA(path.c_str()))
        return version;
    QrXMLDocument document;
    if (document.LoadFile(path) != XML_SUCCESS)
        return version;
    QrXmlElement element = document.RootElement();
    for (const char* name : {"install_package", "package", "version"}) {
        if (element.IsElementNull())
            return version;
        element = element.FirstNode(name);
    }
    if (element.IsElementNull())
        return version;
    version = element.GetText();
    std::transform(version.begin(), version.end(), version.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return version;
}

RelocraDataReport& RelocraDataReport::GetInstance() {
    static RelocraDataReport instance;
    return instance;
}

void RelocraDataReport::FirstInstallDataReport() {
    ZoEvent event(EVENT_INSTALL_OPERATION);
    event.PutInt("OPERATION", 1);
    event.PutString("REASION", "");
    event.PutString("REMARKS", "");
    event.PutInt("STATUS", 0);
    event.PutString(kVersionKey, RelocraBasicInfo::GetInstance().GetRelocarVersion());
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
}

void RelocraDataReport::ReportBasicInfo(int status) {
    std::string version = RelocraBasicInfo::GetInstance().GetRelocarVersion();
    std::wstring brand, model;
    GetBrandAndModel(brand, model);
    ZoEvent event(EVENT_BASIC_INFO);
    event.PutInt("CURRENT_STATUS", status);
    event.PutString("BRAND", DE::WStringToUtf8(brand));
    event.PutString("MACHINE_TYPE", DE::WStringToUtf8(model));
    event.PutString(kVersionKey, version);
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
}

void RelocraDataReport::ReportCancelReason(const std::wstring& reason, const std::wstring& remarks) {
    ZoEvent event(EVENT_INSTALL_OPERATION);
    event.PutInt("OPERATION", 3);
    event.PutString("REASON", DE::WStringToUtf8(reason));
    event.PutString("REMARKS", DE::WStringToUtf8(remarks));
    event.PutInt("STATUS", 0);
    event.PutString(kVersionKey, RelocraBasicInfo::GetInstance().GetRelocarVersion());
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
}

void RelocraDataReport::ReportConnectError(int code) {
    std::unique_ptr<NetworkCard> card(NetworkCard::Create(NetworkCard::kWifiCard));
    if (!card)
        return;
    std::wstring name = card->GetDisplayName();
    std::wstring driver = card->GetDriverVersion();
    // Without SMBIOS tables the family is simply unknown.
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    std::wstring family = smbios ? smbios->GetSysFamily() : std::wstring();
    ZoEvent event(EVENT_CONNECT_ERROR);
    event.PutString("MACHINE_TYPE", DE::WStringToUtf8(family));
    event.PutString("NETWORK_CARD_NAME", DE::WStringToUtf8(name));
    event.PutString("DRIVER_VERSION", DE::WStringToUtf8(driver));
    event.PutInt("ERROR_CODE", code);
    event.PutString(kVersionKey, RelocraBasicInfo::GetInstance().GetRelocarVersion());
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
}

void RelocraDataReport::ReportDiskInfo(int status, const std::string& diskType) {
    ZoEvent event(EVENT_DISK_INFO);
    event.PutInt("MACHINE_STATUS", status);
    event.PutString("DISK_TYPE", diskType);
    event.PutString(kVersionKey, RelocraBasicInfo::GetInstance().GetRelocarVersion());
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
}

void RelocraDataReport::GetBrandAndModel(std::wstring& brand, std::wstring& model) {
    const std::wstring key = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
    DE::Registry::GetValue(HKEY_LOCAL_MACHINE, key, L"SystemManufacturer", brand, 0xF003F);
    DE::Registry::GetValue(HKEY_LOCAL_MACHINE, key, L"SystemFamily", model, 0xF003F);
}
