#include "PeerStateExports.h"

#include "CargolineClient.h"
#include "CargolineServer.h"

bool IsNewPcLinkLive() {
    return !CargolineClient::GetInstance().IsPeerGone();
}

uint64_t NewPcSilentMs() {
    return CargolineClient::GetInstance().SilentMs();
}

bool HasOldPcBegunTask() {
    return CargolineServer::GetInstance().Run().HasReTransferRecord();
}
