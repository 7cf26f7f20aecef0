#include "IConnection.h"

#include "IPhysicalConnection.h"

Connection::Connection(std::shared_ptr<IPhysicalConnection> physical, bool needRef)
    : physicalConnection(std::move(physical)), needRef(needRef) {
    if (needRef && physicalConnection)
        physicalConnection->Ref();
}

Connection::~Connection() {
    if (needRef && physicalConnection)
        physicalConnection->Unref();
    physicalConnection.reset();
}

uint32_t Connection::GetAddress() {
    return physicalConnection ? physicalConnection->GetAddr() : 0;
}

unsigned Connection::GetPort() {
    return physicalConnection ? physicalConnection->GetPort() : 0;
}

int Connection::GetConnectType() {
    return physicalConnection ? physicalConnection->GetType() : -1;
}

bool Connection::IsConnected() {
    return physicalConnection ? physicalConnection->IsConnected() : false;
}

uint32_t Connection::GetAddressFromText() {
    return physicalConnection ? physicalConnection->GetParamsAddr() : 0;
}
