#include "RunHandlers.h"

#include <string>

#include "CargolineClient.h"
#include "CargolineServer.h"
#include "ControlChannelManager.h"
#include "TlvFrame.h"

namespace cargoline {
namespace {

// The channel check: the new PC echoes the payload; the old PC counts the channel as live when the
// echo is exactly "Y".
void EchoChannelCheck(const char* data, unsigned int len) {
    SendTlvData2Client(MSG_CHANNEL_CHECK_REPLY, data ? data : "", data ? len : 0);
}

void ChannelCheckReply(const char* data, unsigned int len) {
    CargolineClient::GetInstance().SetChannelCheckOk(data && std::string(data, len) == "Y");
}

} // namespace

void RegisterRunServerHandlers() {
    RegisterServerProcessFunction(MSG_CANCEL_TRANSFER, &CargolineServer::ModeFileTranCancelHandler);
    RegisterServerProcessFunction(MSG_READY_RECV_FILE, &CargolineServer::RequestServerReadyRecvFile);
    RegisterServerProcessFunction(MSG_TASK_SESSION, &CargolineServer::RequestServerCurTaskSession);
    RegisterServerProcessFunction(MSG_USER_RETRANSFER_INFO,
                                  &CargolineServer::RequestServerUserReTransferInfo);
    RegisterServerProcessFunction(MSG_CHANNEL_CHECK, &EchoChannelCheck);
    RegisterServerProcessFunction(MSG_CONTINUE_TRANSFER, &CargolineServer::RequestServerContinueTransfer);
}

void RegisterRunClientHandlers() {
    RegisterClientProcessFunction(MSG_CANCEL_TRANSFER, &CargolineClient::CancelTransferFileHandler);
    RegisterClientProcessFunction(MSG_CHANNEL_CHECK_REPLY, &ChannelCheckReply);
    RegisterClientProcessFunction(MSG_FILE_TRANS_STATUS, &CargolineClient::ResponseClientFileTransStatus);
    RegisterClientProcessFunction(MSG_ALL_FILE_RECV_FINISH,
                                  &CargolineClient::ResponseClientAllFileTransFinish);
    RegisterClientProcessFunction(MSG_LAST_TASK_SESSION, &CargolineClient::ClientReTransfer);
}

} // namespace cargoline
