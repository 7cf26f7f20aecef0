// PairAuthInfo: the authentication record. The pair services put the PIN of the next run in it; a
// successful trust-framework run leaves its session key there, where BaseCipher takes it. A failed
// run leaves the record as it was.
#pragma once

#include <string>

#include "services_export.h"

class MtpChannel;
struct AnswerWait;

struct SERVICES_EXPORT PairAuthInfo {
    std::string pinCode;
    std::string sessionKey;

    // 0 when the run succeeded (sessionKey now holds its key), 1 otherwise.
    int RunClientAuthentication(MtpChannel* channel, const AnswerWait* wait = nullptr);
    int RunServerAuthentication(MtpChannel* channel);
    std::string GetSessionKey() const { return sessionKey; }
};

SERVICES_EXPORT PairAuthInfo& GetPairAuthInfo();
