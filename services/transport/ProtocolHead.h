// The handshake that opens a pairing connection: each side sends the protocol head text and its
// protocol version and checks the peer's. Stateless; callers make one on the stack per check.
#pragma once

#include <cstdint>

#include "services_export.h"

class MtpChannel;

class SERVICES_EXPORT ProtocolHead {
  public:
    // Result codes of a check.
    static constexpr int VERIFY_OK = 1;
    static constexpr int VERIFY_IO_FAILED = 1009;
    static constexpr int VERIFY_REFUSED = 1010;
    // CheckVersion only: the peer announced a newer version, and its answer to this side's is still to
    // be read (ReadVersionAnswer).
    static constexpr int VERIFY_ANSWER_DUE = 2;

    static constexpr const char* PROTOCOL_HEAD = "QuarionRelocra";
    static constexpr const char* CMD_CHANNEL_HEAD = "QuarionRelocra.CMDChannel";
    static constexpr const char* DATA_CHANNEL_HEAD = "QuarionRelocra.DataChannel";
    static constexpr int32_t PROTOCOL_VERSION = 80;
    static constexpr int HEAD_BUFFER_SIZE = 64;

    // Head and version in both directions: 1 with version 80 agreed, 1009 when a send or a receive
    // failed, 1010 when the head or the version was refused.
    int VerifyProtocol(MtpChannel* channel, int32_t& version);
    int VerifyProtHeadStr(MtpChannel* channel, const char* head, int length);
    int VersionNegotiate(MtpChannel* channel, int32_t& version);
    // The steps of the two checks, each side writing before it reads, for a caller that reads only what
    // has come: SendHead and SendVersion write this side's (1 or 1009); CheckHead reads the peer's head
    // and compares (1, 1009 or 1010); CheckVersion reads the peer's version: 1 agreed, 1010 an older
    // one (told so), 1009, or VERIFY_ANSWER_DUE for a newer one, whose answer ReadVersionAnswer reads
    // (1, 1009 or 1010).
    int SendHead(MtpChannel* channel, const char* head, int length);
    int CheckHead(MtpChannel* channel, const char* head, int length);
    int SendVersion(MtpChannel* channel);
    int CheckVersion(MtpChannel* channel, int32_t& version);
    int ReadVersionAnswer(MtpChannel* channel, int32_t& version);
    bool VerifyCmdChannel(MtpChannel* channel);
    bool VerifyDataChannel(MtpChannel* channel);
    static bool IsVersionSupported(int32_t version);
};
