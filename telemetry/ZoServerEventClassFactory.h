// ZoBigdataDef::ZoServerEventClassFactory: the event classes of config\bigdata_event_id.xml, read once
// per process through the analytics SDK: per event its class flags (which regions report it through
// ZoView) and the key names of its values. Until the host's init reads the file, every lookup finds
// nothing.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "QrDataXmlInfo.h"
#include "Tallyman_export.h"
#include "synchapi.h"

namespace ZoBigdataDef {

class TALLYMAN_EXPORT ZoServerEventClassFactory {
  public:
    static ZoServerEventClassFactory& GetInstance();

    // Reads the table unless it was read before; true once it has been.
    bool Reload();
    // Reads the table again without taking the lock: only for a caller that knows no lookup runs.
    bool NoLockReload();
    // A copy of the event's class; a record of zeros for an event the table does not hold.
    ServerEventInfo GetEventInfo(const std::string& eventId);

    ZoServerEventClassFactory(const ZoServerEventClassFactory&) = delete;
    ZoServerEventClassFactory& operator=(const ZoServerEventClassFactory&) = delete;

  private:
    ZoServerEventClassFactory();
    ~ZoServerEventClassFactory();

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::atomic<bool> loaded_{false};
    std::map<std::string, ServerEventInfo> firstTable_;
    // Consulted only while the first table is empty.
    std::map<std::string, ServerEventInfo> secondTable_;
};

} // namespace ZoBigdataDef
