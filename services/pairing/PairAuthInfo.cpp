#include "PairAuthInfo.h"

#include "ZochainClientManager.h"
#include "ZochainServiceManager.h"

PairAuthInfo& GetPairAuthInfo() {
    static PairAuthInfo info;
    return info;
}

int PairAuthInfo::RunClientAuthentication(MtpChannel* channel, const AnswerWait* wait) {
    ZochainClientManager& run = ZochainClientManager::GetInstance();
    if (!run.Run(channel, pinCode, wait))
        return 1;
    sessionKey = run.sessionKey;
    return 0;
}

int PairAuthInfo::RunServerAuthentication(MtpChannel* channel) {
    ZochainServiceManager& run = ZochainServiceManager::GetInstance();
    if (!run.Run(channel, pinCode))
        return 1;
    sessionKey = run.sessionKey;
    return 0;
}
