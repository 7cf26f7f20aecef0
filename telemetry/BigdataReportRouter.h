// BigdataReportRouter: which channels carry one telemetry event (the product's BI channel, the
// event-reporting SDK ZoView, the analytics SDK), from the soft-shelf policy and its region, the event
// classes and the event-id map. It keeps no state of its own.
#pragma once

#include <string>

#include "Tallyman_export.h"

// The channels of one event, by value.
struct TALLYMAN_EXPORT UploadChannel {
    bool bi = false;
    bool zoView = false;
    bool zasdk = false;
};

class TALLYMAN_EXPORT BigdataReportRouter {
  public:
    // Loads the event-id map, then reads the event classes; the host calls it (or the BI wrapper's
    // init) once at start.
    static void Init();
    // The policy offers the "BigData" plug-in, the event's class flags name ZoView for this region
    // (China when the "QRLoginGuide" plug-in has the property "china") and the event-id map holds it.
    static bool NeedReportZoView(const std::string& biId);
    static bool CanReportBI(const std::string& biId);
    static bool CanReportZasdk(const std::string& biId);

  private:
    friend class BigdataReportRouterTestPeer;

    static UploadChannel JudgeChinaUploadChannel(const std::string& biId);
    static UploadChannel JudgeOverseaUploadChannel(const std::string& biId);
};
