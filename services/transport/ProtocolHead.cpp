#include "ProtocolHead.h"

#include <cstring>
#include <sstream>

#include "MtpChannel.h"
#include "ServicesLog.h"

namespace {

using services_log::Log;

// A fixed-size message is read whole: a receive that returns part of it is followed by more, so
// only a closed or failed link (or a time-out) gives less than asked. Returns the bytes received.
int ReadExactly(MtpChannel* channel, char* buffer, int size) {
    int got = 0;
    while (got < size) {
        int n = channel->Read(buffer + got, size - got, MSG_WAITALL);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

void PutBigEndian(uint32_t value, unsigned char* out) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

uint32_t GetBigEndian(const unsigned char* in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

} // namespace

bool ProtocolHead::IsVersionSupported(int32_t version) {
    return version == PROTOCOL_VERSION;
}

int ProtocolHead::VerifyProtHeadStr(MtpChannel* channel, const char* head, int length) {
    const int sent = SendHead(channel, head, length);
    return sent == VERIFY_OK ? CheckHead(channel, head, length) : sent;
}

int ProtocolHead::SendHead(MtpChannel* channel, const char* head, int length) {
    if (!channel || !head || length <= 0 || length > HEAD_BUFFER_SIZE)
        return VERIFY_IO_FAILED;
    int ret = channel->Write(head, length);
    if (ret != 0) {
        Log(LOG_LEVEL_ERROR, L"Send protocol head string failed! ret:" + std::to_wstring(ret),
            L"ProtocolHead::VerifyProtHeadStr");
        return VERIFY_IO_FAILED;
    }
    return VERIFY_OK;
}

int ProtocolHead::CheckHead(MtpChannel* channel, const char* head, int length) {
    if (!channel || !head || length <= 0 || length > HEAD_BUFFER_SIZE)
        return VERIFY_IO_FAILED;
    char received[HEAD_BUFFER_SIZE] = {};
    int got = ReadExactly(channel, received, length);
    if (got == length) {
        if (received[length - 1] == '\0' && std::memcmp(received, head, static_cast<size_t>(length)) == 0)
            return VERIFY_OK;
        Log(LOG_LEVEL_ERROR, L"Head string incorrect", L"ProtocolHead::VerifyProtHeadStr");
        return VERIFY_REFUSED;
    }
    std::wstringstream message;
    message << L"Recv protocol head string failed! recvSize:" << got << L",length: " << length;
    Log(LOG_LEVEL_ERROR, message.str(), L"ProtocolHead::VerifyProtHeadStr");
    return VERIFY_IO_FAILED;
}

int ProtocolHead::VersionNegotiate(MtpChannel* channel, int32_t& version) {
    int result = SendVersion(channel);
    if (result == VERIFY_OK)
        result = CheckVersion(channel, version);
    return result == VERIFY_ANSWER_DUE ? ReadVersionAnswer(channel, version) : result;
}

int ProtocolHead::SendVersion(MtpChannel* channel) {
    if (!channel)
        return VERIFY_IO_FAILED;
    unsigned char mine[4];
    PutBigEndian(static_cast<uint32_t>(PROTOCOL_VERSION), mine);
    if (channel->Write(reinterpret_cast<const char*>(mine), sizeof(mine)) != 0) {
        Log(LOG_LEVEL_ERROR, L"Send protocaol version(" + std::to_wstring(PROTOCOL_VERSION) + L") failed!",
            L"ProtocolHead::VersionNegotiate");
        return VERIFY_IO_FAILED;
    }
    return VERIFY_OK;
}

int ProtocolHead::CheckVersion(MtpChannel* channel, int32_t& version) {
    if (!channel)
        return VERIFY_IO_FAILED;
    unsigned char mine[4];
    PutBigEndian(static_cast<uint32_t>(PROTOCOL_VERSION), mine);
    unsigned char peer[4] = {};
    int got = ReadExactly(channel, reinterpret_cast<char*>(peer), sizeof(peer));
    if (got != static_cast<int>(sizeof(peer))) {
        Log(LOG_LEVEL_ERROR, L"Recv protocol version failed! recvSize:" + std::to_wstring(got),
            L"ProtocolHead::VersionNegotiate");
        return VERIFY_IO_FAILED;
    }
    if (std::memcmp(peer, mine, sizeof(mine)) == 0) {
        Log(LOG_LEVEL_PROGRESS, L"Version Consistent " + std::to_wstring(PROTOCOL_VERSION),
            L"ProtocolHead::VersionNegotiate");
        version = PROTOCOL_VERSION;
        return VERIFY_OK;
    }
    uint32_t peerVersion = GetBigEndian(peer);
    if (peerVersion < static_cast<uint32_t>(PROTOCOL_VERSION)) {
        std::wstringstream message;
        message << L"Current protocol ver " << PROTOCOL_VERSION << L", unsupport peer ver " << peerVersion;
        Log(LOG_LEVEL_ERROR, message.str(), L"ProtocolHead::VersionNegotiate");
        const unsigned char refusal[4] = {0, 0, 0, 0};
        channel->Write(reinterpret_cast<const char*>(refusal), sizeof(refusal));
        return VERIFY_REFUSED;
    }
    std::wstringstream waiting;
    waiting << L"Current version is lower than peer " << peerVersion << L", waitting peer response";
    Log(LOG_LEVEL_ERROR, waiting.str(), L"ProtocolHead::VersionNegotiate");
    return VERIFY_ANSWER_DUE;
}

int ProtocolHead::ReadVersionAnswer(MtpChannel* channel, int32_t& version) {
    if (!channel)
        return VERIFY_IO_FAILED;
    unsigned char response[4] = {};
    const int got = ReadExactly(channel, reinterpret_cast<char*>(response), sizeof(response));
    if (got != static_cast<int>(sizeof(response))) {
        Log(LOG_LEVEL_ERROR, L"Recv peer version response failed! ret:" + std::to_wstring(got),
            L"ProtocolHead::VersionNegotiate");
        return VERIFY_IO_FAILED;
    }
    if (GetBigEndian(response) == static_cast<uint32_t>(PROTOCOL_VERSION)) {
        version = PROTOCOL_VERSION;
        return VERIFY_OK;
    }
    Log(LOG_LEVEL_ERROR, L"Peer unsupport current version " + std::to_wstring(PROTOCOL_VERSION),
        L"ProtocolHead::VersionNegotiate");
    return VERIFY_REFUSED;
}

int ProtocolHead::VerifyProtocol(MtpChannel* channel, int32_t& version) {
    Log(LOG_LEVEL_PROGRESS, L"Verify protocol head string", L"ProtocolHead::VerifyProtocol");
    int headResult =
        VerifyProtHeadStr(channel, PROTOCOL_HEAD, static_cast<int>(std::strlen(PROTOCOL_HEAD)) + 1);
    if (headResult != VERIFY_OK) {
        Log(LOG_LEVEL_ERROR,
            L"Verify protocol head failed, verifyProtHeadStrResult: " + std::to_wstring(headResult),
            L"ProtocolHead::VerifyProtocol");
        return headResult;
    }
    Log(LOG_LEVEL_PROGRESS, L"Protocol version negotiate, current ver " + std::to_wstring(PROTOCOL_VERSION),
        L"ProtocolHead::VerifyProtocol");
    int versionResult = VersionNegotiate(channel, version);
    if (versionResult == VERIFY_OK)
        return VERIFY_OK;
    Log(LOG_LEVEL_ERROR,
        L"Protocol version negotiate failed, versionNegotiateResult: " + std::to_wstring(versionResult),
        L"ProtocolHead::VerifyProtocol");
    return versionResult;
}

bool ProtocolHead::VerifyCmdChannel(MtpChannel* channel) {
    Log(LOG_LEVEL_PROGRESS, L"Verify cmd channel protocol head", L"ProtocolHead::VerifyCmdChannel");
    if (VerifyProtHeadStr(channel, CMD_CHANNEL_HEAD, static_cast<int>(std::strlen(CMD_CHANNEL_HEAD)) + 1) ==
        VERIFY_OK)
        return true;
    Log(LOG_LEVEL_ERROR, L"Verify cmd channel protocol head failed", L"ProtocolHead::VerifyCmdChannel");
    return false;
}

bool ProtocolHead::VerifyDataChannel(MtpChannel* channel) {
    Log(LOG_LEVEL_PROGRESS, L"Verify data channel protocol head", L"ProtocolHead::VerifyDataChannel");
    if (VerifyProtHeadStr(channel, DATA_CHANNEL_HEAD, static_cast<int>(std::strlen(DATA_CHANNEL_HEAD)) + 1) ==
        VERIFY_OK)
        return true;
    Log(LOG_LEVEL_ERROR, L"Verify data channel protocol head failed", L"ProtocolHead::VerifyDataChannel");
    return false;
}
