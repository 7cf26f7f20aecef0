// ProductCheckSupport: yes/no questions about this machine over the product features, the model and
// the hardware, for the host and the other classes of the library. Stateless; every call asks afresh.
#pragma once

#include <string>

#include "QrXmlElement.h"
#include "Quillet_export.h"

class QUILLET_EXPORT ProductCheckSupport {
  public:
    ProductCheckSupport& operator=(const ProductCheckSupport&) { return *this; }
    ProductCheckSupport& operator=(ProductCheckSupport&&) { return *this; }

    // True when the element has no "support" attribute (or an empty one), or when that attribute holds
    // this machine's product name followed by ";" (case-sensitive).
    static bool IsFuncSupportMachine(const QrXmlElement& element);

    static bool IsSupportFingerPrint();
    static bool IsSupportTrifingerSnipper();
    static bool IsSupportWifiGpio();
    static bool IsSupportWifiBiosRepair();
    static bool IsSupportBtGpio();
    static bool IsSupportCPUPower();
    static bool IsSupportKeyboardLight();
    static bool IsSupportEnergyStar();
    static bool IsSupportSQGData();
    static bool IsSupportSQGNewHtml();
    // The feature and, besides, the soft-shelf plug-in "TandemPYP".
    static bool IsSupportTimeBack();
    static bool IsSupportVrAssisant();
    static bool IsSupportLiveBroadcast();
    static bool IsSupportOfficeCheck();
    static bool IsSupportIntegratedGraphics();
    static bool IsSupportNpsPop();
    static bool IsSupportSmartAudio();
    static bool IsSupportSmartQuickRecord();
    static bool IsSupportAccountLoginPopup();
    static bool IsSupportWndAniD3DDevSingleton();
    static bool IsSupportDistributedCommunication();
    static bool IsSupportMsToHibernate();

    // The model's series name ("TQ", "Alder", ...); empty when the model is not identified.
    static std::string GetDeviceTypeEx();
    static std::wstring GetProductNameForQrshare();
    // 0 not supported, 1 the maker's sound enhancement, 2 the generic audio-device feature.
    static int IsSupportQuarionSound();
    static bool IsForceUpgradeSwitchOpen();
};
