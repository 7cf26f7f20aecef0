// ZoBiDataReportWrapper: prepares the tables the BI side of the host reads: the event classes and the
// event-id map. It keeps no state of its own.
#pragma once

#include "Tallyman_export.h"

class TALLYMAN_EXPORT ZoBiDataReportWrapper {
  public:
    static ZoBiDataReportWrapper* GetInstance();

    // Reads the event classes, then loads the event-id map.
    void Init();

    ZoBiDataReportWrapper(const ZoBiDataReportWrapper&) = delete;
    ZoBiDataReportWrapper& operator=(const ZoBiDataReportWrapper&) = delete;

  private:
    ZoBiDataReportWrapper() = default;
    ~ZoBiDataReportWrapper() = default;
};
