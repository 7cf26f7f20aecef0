// What the other PC sends to the migration run's handlers: the task session and the re-transfer record
// (to the new PC), an item's status and the last task's session (to the old PC). Whatever they hold,
// the handlers return, and a re-transfer record is taken at most once per task session.
#include <cstring>
#include <string>

#include "CargolineClient.h"
#include "CargolineServer.h"
#include "FuzzSupport.h"

namespace {

constexpr const char* NAME = "migration_run_messages";

bool SameRecord(const ReTransferInfo& a, const ReTransferInfo& b) {
    return a.isUserReTransfer == b.isUserReTransfer && a.lastTaskSuccessSize == b.lastTaskSuccessSize &&
           a.lastTaskSuccessNum == b.lastTaskSuccessNum && a.lastTaskCompleteNum == b.lastTaskCompleteNum &&
           a.lastTaskCompleteEmptyFolder == b.lastTaskCompleteEmptyFolder &&
           a.lastTaskFileNotFoundNum == b.lastTaskFileNotFoundNum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    const char* text = reinterpret_cast<const char*>(data);
    const unsigned int length = static_cast<unsigned int>(size);
    auto& server = CargolineServer::GetInstance();

    CargolineServer::RequestServerCurTaskSession(text, length);
    CargolineServer::RequestServerCurTaskSession("0123456789abcdef", 16);
    server.Mailbox().Record() = ReTransferInfo{};
    CargolineServer::RequestServerUserReTransferInfo(text, length);
    ReTransferInfo taken = server.Mailbox().Record();
    // A resent copy of the same task's record changes nothing.
    server.Mailbox().Record() = ReTransferInfo{};
    CargolineServer::RequestServerUserReTransferInfo(text, length);
    fuzz::Check(SameRecord(server.Mailbox().Record(), ReTransferInfo{}), NAME,
                "a record taken twice in one task");
    (void)taken;

    CargolineClient::ResponseClientFileTransStatus(text, length);
    CargolineClient::GetInstance().ResponseClientLastTaskSession(text, length);
    return 0;
}
