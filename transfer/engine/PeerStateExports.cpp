#include "PeerStateExports.h"

#include "AppManager.h"
#include "CargolineClient.h"
#include "CargolineServer.h"

bool IsNewPcLinkLive() {
    return !CargolineClient::GetInstance().IsPeerGone();
}

uint64_t NewPcSilentMs() {
    return CargolineClient::GetInstance().SilentMs();
}

bool HasOldPcBegunTask() {
    return CargolineServer::GetInstance().Mailbox().HasReTransferRecord();
}

bool IsOldPcLinkGone() {
    return CargolineServer::GetInstance().IsPeerGone();
}

uint64_t OldPcSilentMs() {
    return CargolineServer::GetInstance().OldPcSilentMs();
}

bool AreAppResultsUntaken() {
    return AppManager::GetInstance()->ResultsUntaken();
}
