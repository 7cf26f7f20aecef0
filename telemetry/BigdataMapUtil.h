// BigdataMapUtil: the translation between the product's BI event ids ("619001200") and the integer ids
// of the event-reporting SDK (ZoView), with each event's switches for the BI channel and the analytics
// SDK, read from config\bigdata_map.xml beside the program. Lookups share the lock; loading takes it
// alone.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Tallyman_export.h"
#include "synchapi.h"

class QrXMLDocument;
class QrXmlElement;

class TALLYMAN_EXPORT BigdataMapUtil {
  public:
    // One event of the map, as its "report" element gives it.
    struct ReportRecord {
        std::string biId;
        int32_t zoViewId = 0;
        bool zasdkEnable = false;
        bool biEnable = false;
    };

    static BigdataMapUtil& GetInstance();

    // Reads the file unless it was read successfully before; true when the map is loaded.
    bool LoadBigdataMap();
    // Reads the file again. A file that is missing or not XML keeps the maps in use, loaded or not.
    bool ReloadBigdataMap();

    // -1 for an id that is not mapped.
    int ZoViewIdFromBI(const std::string& biId);
    // "" for an id that is not mapped.
    std::string BIIdFromZoView(int zoViewId);
    bool IsZoViewIdMaped(int zoViewId);
    bool IsBIIdMaped(const std::string& biId);
    // An event the map does not hold is let through on both channels.
    bool IsZasdkEnable(const std::string& biId);
    bool IsBIEnable(const std::string& biId);

    BigdataMapUtil(const BigdataMapUtil&) = delete;
    BigdataMapUtil& operator=(const BigdataMapUtil&) = delete;

  private:
    BigdataMapUtil();
    ~BigdataMapUtil();

    bool UnlockReload();
    bool ParseBigdataMap(const std::string& path);
    bool ReadFromXMLDoc(QrXMLDocument& document);
    bool ReadFromReportNode(QrXmlElement& report);
    void ClearStoredContent();

    bool loaded_ = false;
    std::map<std::string, int32_t> biToZoView_;
    std::map<int32_t, std::string> zoViewToBi_;
    std::map<std::string, ReportRecord> records_;
    SRWLOCK lock_ = SRWLOCK_INIT;
};
