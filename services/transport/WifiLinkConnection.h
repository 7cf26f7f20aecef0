// A link over Wi-Fi to the peer: the network the pair record describes and the peer's address and
// port on it. The new PC's hosted network and the old PC's joined one are links of this shape that
// differ only in their connect type; their connecters live with the pair services that drive them.
// WifiSoftApListener is the inner listener of the hosted network's type.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "IPhysicalConnection.h"
#include "ServicesLog.h"
#include "services_export.h"

struct WifiLinkInfo {
    std::string ssid;
    std::string passphrase;
    int32_t number = 0;
    uint16_t shortNumber = 0;
    uint8_t flag = 1;
    uint8_t use5G = 1;
    std::string addressText;
    std::string text;
    int32_t value = -1;
};

class SERVICES_EXPORT WifiLinkConnection : public IPhysicalConnection {
  public:
    ~WifiLinkConnection() override = default;

    void OnUnrefToZero() override;
    int GetType() override { return type_; }
    uint32_t GetAddr() override { return address_; }
    uint16_t GetPort() override { return port_; }
    uint32_t GetParamsAddr() override;
    uint16_t GetPort2() override { return port_; }
    SOCKET CreateSocket(int usePort2) override;

    void SetLinkInfo(const WifiLinkInfo& link) { link_ = link; }
    const WifiLinkInfo& GetLinkInfo() const { return link_; }
    void SetAddr(uint32_t address) { address_ = address; }
    void SetPort(uint16_t port) { port_ = port; }
    void CopyTo(WifiLinkConnection* target);

  protected:
    // The name is the one the link's log lines carry.
    WifiLinkConnection(int type, const wchar_t* name, uint32_t address, uint16_t port)
        : type_(type), name_(name), address_(address), port_(port) {}

  private:
    std::wstring Where(const wchar_t* function) const;

    int type_;
    const wchar_t* name_;
    WifiLinkInfo link_;
    uint32_t address_;
    uint16_t port_;
};

// What a connecter hands over for its link: a new connected Link (a WifiLinkConnection) with the
// connecter's link record, address and port; 18 when none could be made. With no out pointer the link
// is made and dropped.
template <class Link>
int NewWifiLink(const WifiLinkInfo& info, uint32_t address, uint16_t port, IPhysicalConnection** connection,
                const wchar_t* where) {
    auto* created = new (std::nothrow) Link(address, port);
    if (created == nullptr) {
        services_log::Log(LOG_LEVEL_ERROR, L"create connection failed.", where);
        return 18;
    }
    created->SetLinkInfo(info);
    created->SetConnected(true);
    if (connection != nullptr)
        *connection = created;
    else
        delete created;
    return 0;
}

class SERVICES_EXPORT ISoftApConnectStatus {
  public:
    virtual ~ISoftApConnectStatus() = default;
    virtual void OnSoftApConnectStatus() = 0;
};

class SERVICES_EXPORT WifiSoftApListener : public IPhysicalConnectListener, public ISoftApConnectStatus {
  public:
    ~WifiSoftApListener() override = default;
    int GetType() override { return 1; }
    bool Init() override { return true; }
    bool UnInit() override { return true; }
    // Asks the physical connection manager whether the soft-AP link is still connected.
    void OnSoftApConnectStatus() override;
};
