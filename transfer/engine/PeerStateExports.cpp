#include "PeerStateExports.h"

#include "CargolineClient.h"
#include "CargolineServer.h"

bool IsNewPcLinkLive() {
    return !CargolineClient::GetInstance().IsPeerGone();
}

bool HasOldPcBegunTask() {
    return CargolineServer::GetInstance().HasReTransferRecord();
}
