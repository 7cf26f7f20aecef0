// The new PC's trust-framework run: it answers the old PC's binding with the PIN on display and keeps
// the session key of its last successful run.
#pragma once

#include <string>

#include "services_export.h"

class MtpChannel;

class SERVICES_EXPORT ZochainServiceManager {
  public:
    static ZochainServiceManager& GetInstance();
    // True when the framework finished with a key, which `sessionKey` then holds.
    bool Run(MtpChannel* channel, const std::string& pin);

    std::string sessionKey;

  private:
    ZochainServiceManager() = default;
};
