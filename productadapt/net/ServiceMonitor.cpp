#include "ServiceMonitor.h"

#include <cstdint>
#include <limits>

#include "DEFile.h"
#include "DEHelpers.h"
#include "DEStringHelpers.h"
#include "FileInfo.h"
#include "QrProcessHelper.h"
#include "QrXMLDocument.h"
#include "QrXmlAttribute.h"
#include "QrXmlElement.h"
#include "WmiQuery.h"

namespace ProductAdapt {
namespace {

constexpr const char* kServiceMonitorFile = "config\\product_adapter\\ServiceMonitor.xml";
constexpr size_t kMaxSignerChars = 259;

bool MonitorItemHasAttribute(QrXmlElement& element, const std::string& name) {
    return !element.FirstAttribute(name).IsAttributeNull();
}

// A decimal number as strtoll reads it; not a number, or outside the 32-bit range, gives the fallback.
int Number(const std::string& text, int fallback) {
    long long value = 0;
    if (!DE::StollS(text, value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return fallback;
    return static_cast<int>(value);
}

// The first installed service whose name begins with the prefix; the prefix itself when none or the
// query fails.
std::string ServiceNameLike(const std::string& prefix) {
    QrSDK::WmiQuery query(L"ROOT\\CIMV2");
    std::vector<std::wstring> names;
    std::wstring wql = L"SELECT Name FROM Win32_Service WHERE Name like'" + DE::Utf8ToWide(prefix) + L"%'";
    if (query.ExcuteQuery(wql, L"Name", names, true) == 0 && !names.empty() && !names.front().empty())
        return DE::WideToUtf8(names.front());
    return prefix;
}

} // namespace

const ServiceMonitor& ServiceMonitor::GetInstance() {
    static ServiceMonitor instance;
    return instance;
}

ServiceMonitor::ServiceMonitor() : status_(0) {
    Reset();
}

ServiceMonitor::~ServiceMonitor() = default;

void ServiceMonitor::Reset() {
    services_.clear();
    appRepairs_.clear();
    status_ = LoadConfig();
    if (status_ != 0) {
        services_.clear();
        appRepairs_.clear();
    }
}

const std::vector<ServiceInfo>& ServiceMonitor::GetAllServiceInfos() const {
    return services_;
}

const std::vector<AppRepairItem>& ServiceMonitor::GetAllAppRepairInfos() const {
    return appRepairs_;
}

int ServiceMonitor::LoadConfig() {
    std::string path;
    if (!FileInfo::GetSelfFullFilePath(path, kServiceMonitorFile))
        return -3;
    if (!DE::FileExists(path))
        return -4;
    QrXMLDocument document;
    if (document.LoadFile(path) != XML_SUCCESS)
        return -5;
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull())
        return -6;
    QrXmlElement services = root.FirstNode("services");
    if (!services.IsElementNull())
        InitServiceInfo(services);
    QrXmlElement applications = root.FirstNode("applications");
    if (!applications.IsElementNull())
        InitAppRepairInfo(applications);
    return 0;
}

void ServiceMonitor::InitServiceInfo(QrXmlElement& services) {
    for (QrXmlElement service = services.FirstNode("service"); !service.IsElementNull();
         service = service.NextSiblingElement("service")) {
        ServiceInfo info;
        info.drivertype = Number(service.Attribute("drivertype"), -1);
        info.stopcode = Number(service.Attribute("stopcode"), 0);
        info.keepalivecode = Number(service.Attribute("keepalivecode"), 0);
        info.source = service.Attribute("source");
        InitServiceItems(info, service);
        if (!info.items.empty())
            services_.push_back(std::move(info));
    }
}

void ServiceMonitor::InitServiceItems(ServiceInfo& info, QrXmlElement& service) {
    for (QrXmlElement item = service.FirstNode("item"); !item.IsElementNull();
         item = item.NextSiblingElement("item")) {
        if (!MonitorItemHasAttribute(item, "name"))
            continue;
        ServiceItem record;
        record.name = item.Attribute("name");
        // Only the exact word "like" asks WMI for the full name of a prefix.
        if (item.Attribute("param") == "like" && !record.name.empty())
            record.name = ServiceNameLike(record.name);
        std::string signer = item.Attribute("process_signature");
        std::string executable;
        if (!QRPROCESS::HELPER::QueryServicePathByName(record.name, executable))
            continue;
        // The service manager's path is ANSI text; the checks take UTF-8 as the file's other texts.
        if (!CheckProcessSignature(DE::AnsiToUtf8(executable), signer))
            continue;
        if (!MonitorItemHasAttribute(item, "repairtype") ||
            !MonitorItemHasAttribute(item, "repairinterval") ||
            !MonitorItemHasAttribute(item, "maxrepaircount"))
            continue;
        record.repairtype = Number(item.Attribute("repairtype"), 0);
        record.repairinterval = Number(item.Attribute("repairinterval"), 0);
        record.maxrepaircount = Number(item.Attribute("maxrepaircount"), 0);
        DealServiceItems(item, record);
        info.items.push_back(std::move(record));
    }
}

void ServiceMonitor::DealServiceItems(QrXmlElement& item, ServiceItem& record) {
    record.processname = item.Attribute("processname");
    record.setup_process = item.Attribute("setup_process");
    record.signature = item.Attribute("signature");
    record.device = item.Attribute("device");
    record.installtime = Number(item.Attribute("installtime"), 0);
}

void ServiceMonitor::InitAppRepairInfo(QrXmlElement& applications) {
    for (QrXmlElement repair = applications.FirstNode("applicationrepair"); !repair.IsElementNull();
         repair = repair.NextSiblingElement("applicationrepair")) {
        for (QrXmlElement item = repair.FirstNode("item"); !item.IsElementNull();
             item = item.NextSiblingElement("item")) {
            if (!MonitorItemHasAttribute(item, "path"))
                continue;
            AppRepairItem record;
            record.path = item.Attribute("path");
            if (!CheckProcessSignature(record.path, item.Attribute("process_signature")))
                continue;
            record.param = item.Attribute("param");
            record.account = item.Attribute("account");
            // Hidden unless the attribute is a number other than 1.
            record.hidden = Number(item.Attribute("hiden"), 1) == 1;
            appRepairs_.push_back(std::move(record));
        }
    }
}

bool ServiceMonitor::CheckProcessSignature(const std::string& path, const std::string& signer) {
    std::wstring widePath = DE::Utf8ToWide(path);
    if (!DE::FileExists(widePath))
        return false;
    std::wstring wideSigner = DE::Utf8ToWide(signer);
    if (wideSigner.empty() || wideSigner.size() > kMaxSignerChars)
        return true;
    return QRPROCESS::HELPER::VerifyFileSigner(widePath.c_str(), wideSigner.c_str()) != 0;
}

bool ServiceMonitor::CheckServiceSignature(const std::string& service, const std::string& signer) {
    std::string executable;
    return QRPROCESS::HELPER::QueryServicePathByName(service, executable) &&
           CheckProcessSignature(DE::AnsiToUtf8(executable), signer);
}

} // namespace ProductAdapt
