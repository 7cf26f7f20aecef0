// The new PC's reading of the file stream: the input is what the old PC sends on the file channel
// before the link ends. Whatever it holds, the receiver creates nothing outside what it may create,
// counts no more bytes than arrived, and ends when the input does.
#include <algorithm>
#include <cstring>
#include <string>

#include "CargolineServer.h"
#include "FuzzSupport.h"

namespace {

constexpr const char* NAME = "file_stream";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    CargolineServer& server = CargolineServer::GetInstance();
    server.NewRun()->ArmRun();
    server.Run()->ReTransfer() = ReTransferInfo{};
    size_t at = 0;
    // The end of the input is the end of the link: the read comes up short and the transfer is
    // cancelled, as a cancel ends a read that waits for a peer that is gone.
    server.Run()->SetStreamSource([&](char* out, int len) {
        fuzz::Check(len >= 0 && len <= 65536, NAME, "a read of " + std::to_string(len) + " bytes");
        size_t take = std::min(static_cast<size_t>(len), size - at);
        if (take)
            std::memcpy(out, data + at, take);
        at += take;
        if (take < static_cast<size_t>(len))
            server.SetCancel(true);
        return static_cast<int>(take);
    });
    server.Run()->StartReceiveFiles();
    server.Run()->SetStreamSource(nullptr);
    fuzz::Check(at <= size, NAME, "more bytes read than the input holds");
    fuzz::Check(
        server.Run()->GetSuccessSize() >= 0 && static_cast<uint64_t>(server.Run()->GetSuccessSize()) <= size,
        NAME, "more bytes received than the input holds: " + std::to_string(server.Run()->GetSuccessSize()));
    // Nothing may be placed where the receiver's checks forbid it.
    for (const wchar_t* forbidden : {L"C:\\Windows\\evil.dll", L"C:\\ProgramData\\evil.dll"})
        fuzz::Check(!std::filesystem::exists(fuzz::Map(forbidden)), NAME,
                    "a file was written under a system folder");
    return 0;
}
