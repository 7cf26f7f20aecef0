// The logical connection a successful connect request yields: a view on the physical connection,
// which it may keep up by holding one logical reference on it.
#pragma once

#include <cstdint>
#include <memory>

#include "services_export.h"

class IPhysicalConnection;

class SERVICES_EXPORT IConnection {
  public:
    virtual ~IConnection() = default;
    // The peer's IPv4 address as the physical connection holds it.
    virtual uint32_t GetAddress() = 0;
    virtual unsigned GetPort() = 0;
    virtual int GetConnectType() = 0;
    virtual bool IsConnected() = 0;
    // The IPv4 address parsed from the physical connection's address text, 0 when it does not parse.
    virtual uint32_t GetAddressFromText() = 0;
};

class SERVICES_EXPORT Connection : public IConnection {
  public:
    // With needRef and a physical connection, takes one logical reference on it.
    Connection(std::shared_ptr<IPhysicalConnection> physical, bool needRef);
    // Gives the reference back; the last one makes the physical connection ask for its link's end.
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    uint32_t GetAddress() override;
    unsigned GetPort() override;
    int GetConnectType() override;
    bool IsConnected() override;
    uint32_t GetAddressFromText() override;

    const std::shared_ptr<IPhysicalConnection>& Physical() const { return physicalConnection; }

  private:
    std::shared_ptr<IPhysicalConnection> physicalConnection;
    bool needRef;
};
