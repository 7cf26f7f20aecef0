// What a pairing service holds to ask for its link: requests by connect type, or by the priority of
// the types this PC can serve.
#pragma once

#include <vector>

#include "ConnectRequest.h"
#include "IConnection.h"
#include "platform/locking.h"
#include "services_export.h"

namespace Tandem {

class SERVICES_EXPORT ConnectCreator {
  public:
    // The priority list: peer-to-peer first, then the hosted network unless this product is not
    // supported.
    ConnectCreator();
    ~ConnectCreator();
    ConnectCreator(const ConnectCreator&) = delete;
    ConnectCreator& operator=(const ConnectCreator&) = delete;

    // -1 chooses by priority; any other type submits a new request for it: 0 queued, 13 type not
    // supported. The creator keeps nothing of the request.
    int ConnectByType(int type);
    // 15 when no type of the priority list can be used.
    int ConnectByPriority();
    void ReleaseConnection();
    // The held connection's type, -1 without one.
    int GetConnectionType();

    const std::vector<int>& PriorityList() const { return priorityList; }

  private:
    // Whether the type can carry the command channel; no type can.
    bool IsMatchCmdChannel(int type) const;

    std::vector<int> priorityList;
    ConnectResultCallback connectCallback;
    locking::Mutex mutex;
    IConnection* connection GUARDED_BY(mutex) = nullptr;
};

} // namespace Tandem
