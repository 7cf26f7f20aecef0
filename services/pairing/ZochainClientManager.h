// The old PC's trust-framework run: it starts the PIN binding and keeps the session key of its last
// successful run.
#pragma once

#include <string>

#include "services_export.h"

class MtpChannel;

class SERVICES_EXPORT ZochainClientManager {
  public:
    static ZochainClientManager& GetInstance();
    // True when the framework finished with a key, which `sessionKey` then holds.
    bool Run(MtpChannel* channel, const std::string& pin);

    std::string sessionKey;

  private:
    ZochainClientManager() = default;
};
