#include "WifiConnecters.h"

#include "PhysicalConnectMgrImp.h"
#include "WifiConnecter.h"
#include "WifiPairConnecter.h"

void InitPhysicalConnections() {
    PhysicalConnectMgrImp& manager = PhysicalConnectMgrImp::Instance();
    manager.RegistConnecter<WifiConnecter>();
    manager.RegistConnecter<WifiPairConnecter>();
    manager.Init();
}
