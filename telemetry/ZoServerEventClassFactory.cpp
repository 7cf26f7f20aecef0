#include "ZoServerEventClassFactory.h"

#include "FileInfo.h"
#include "SrwGuards.h"
#include "TallymanLog.h"

namespace ZoBigdataDef {

ZoServerEventClassFactory::ZoServerEventClassFactory() = default;
ZoServerEventClassFactory::~ZoServerEventClassFactory() = default;

ZoServerEventClassFactory& ZoServerEventClassFactory::GetInstance() {
    static ZoServerEventClassFactory instance;
    return instance;
}

bool ZoServerEventClassFactory::Reload() {
    Tallyman::detail::ExclusiveGuard guard(lock_);
    if (!loaded_.load())
        loaded_.exchange(NoLockReload());
    return loaded_.load();
}

bool ZoServerEventClassFactory::NoLockReload() {
    loaded_.exchange(false);
    std::string path;
    if (!FileInfo::GetSelfFullFilePath(path, "config\\bigdata_event_id.xml")) {
        Tallyman::detail::Log(LOG_LEVEL_ERROR, "Get bigdata_event_id.xml path failed.",
                              L"ZoBigdataDef::ZoServerEventClassFactory::NoLockReload");
        return false;
    }
    // The SDK reports nothing: a missing or broken file leaves the tables as they were and still
    // counts as read, so it is not read again in this process.
    QrDataXmlInfo::GetQrDataXmlInfo(path, firstTable_, secondTable_);
    loaded_.exchange(true);
    return true;
}

ServerEventInfo ZoServerEventClassFactory::GetEventInfo(const std::string& eventId) {
    Tallyman::detail::SharedGuard guard(lock_);
    const auto& table = firstTable_.empty() ? secondTable_ : firstTable_;
    auto it = table.find(eventId);
    return it == table.end() ? ServerEventInfo() : it->second;
}

} // namespace ZoBigdataDef
