// What the other PC sends to the control-message handlers that read a payload: the new PC's user
// folders, application data answer, disk text and channel echo (to the old PC), and the old PC's two
// telemetry reports (to the new PC). Whatever they hold, the handlers return without a reply.
#include <string>

#include "CargolineClient.h"
#include "CargolineServer.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    const char* text = reinterpret_cast<const char*>(data);
    const unsigned int length = static_cast<unsigned int>(size);
    CargolineClient::ResponseClientUserFolderPath(text, length);
    CargolineClient::ResponseClientMigrationDataExist(text, length);
    CargolineClient::ResponseClientDiskInfo(text, length);
    CargolineClient::ResponseClientNewPcControlChannelCheck(text, length);
    CargolineServer::RequestServerBasicInfoReport(text, length);
    CargolineServer::RequestServerWifiBoundSpeedReport(text, length);
    return 0;
}
