// ProductAdapt::ServiceMonitor: the services, drivers and applications the host watches and repairs,
// from config\product_adapter\ServiceMonitor.xml, keeping only the entries whose executable is present
// on this machine and signed by the expected signer.
#pragma once

#include <string>
#include <vector>

#include "Quillet_export.h"

class QrXmlElement;
class ServiceMonitorTestAccess;

namespace ProductAdapt {

struct QUILLET_EXPORT ServiceItem {
    std::string name;
    std::string processname;
    int repairtype = 0;
    int repairinterval = 0;
    int maxrepaircount = 0;
    std::string setup_process;
    std::string signature;
    std::string device;
    int installtime = 0;
};

struct QUILLET_EXPORT ServiceInfo {
    int drivertype = -1;
    int stopcode = 0;
    int keepalivecode = 0;
    std::string source;
    std::vector<ServiceItem> items;
};

struct QUILLET_EXPORT AppRepairItem {
    std::string path;
    std::string param;
    std::string account;
    bool hidden = true;
};

class QUILLET_EXPORT ServiceMonitor {
  public:
    static const ServiceMonitor& GetInstance();
    ~ServiceMonitor();

    void Reset();
    const std::vector<ServiceInfo>& GetAllServiceInfos() const;
    const std::vector<AppRepairItem>& GetAllAppRepairInfos() const;

    ServiceMonitor(const ServiceMonitor&) = delete;
    ServiceMonitor& operator=(const ServiceMonitor&) = delete;

  private:
    friend class ::ServiceMonitorTestAccess;
    ServiceMonitor();

    int LoadConfig();
    void InitServiceInfo(QrXmlElement& services);
    void InitServiceItems(ServiceInfo& info, QrXmlElement& service);
    void DealServiceItems(QrXmlElement& item, ServiceItem& record);
    void InitAppRepairInfo(QrXmlElement& applications);
    bool CheckProcessSignature(const std::string& path, const std::string& signer);
    bool CheckServiceSignature(const std::string& service, const std::string& signer);

    int status_;
    std::vector<ServiceInfo> services_;
    std::vector<AppRepairItem> appRepairs_;
};

} // namespace ProductAdapt
