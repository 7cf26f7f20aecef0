// The soft-AP manager over the legacy-AP publisher, the channel selection and the adapter checks.
#include "SoftAPManager.h"

#include <new>

#include "ChannelSelect.h"
#include "CommonAPI.h"
#include "LegacyAP.h"
#include "WavecrestLog.h"
#include "WifiAPI.h"
#include "stringapiset.h"

using wavecrest_log::Log;

namespace Converter {

int AnsicToUnicode(const char* text, std::wstring& out) {
    if (!text)
        return 0;
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length == 0)
        return 0;
    wchar_t* buffer = new (std::nothrow) wchar_t[length];
    if (!buffer) {
        Log(LOG_LEVEL_ERROR, L"Converter::AnsicToUnicode, new fail.", L"Converter::AnsicToUnicode");
        return 0;
    }
    MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, length);
    out.assign(buffer);
    delete[] buffer;
    return static_cast<int>(out.size());
}

int AnsicToUnicode(const std::string& text, std::wstring& out) {
    return AnsicToUnicode(text.c_str(), out);
}

std::wstring AnsicToUnicode(const std::string& text) {
    std::wstring out;
    if (text.empty() || AnsicToUnicode(text, out) == 0)
        return L"";
    return out;
}

} // namespace Converter

SoftAPManager* SoftAPManager::GetInstance() {
    static SoftAPManager instance;
    return &instance;
}

bool SoftAPManager::CheckMySoftAPExist() {
    unsigned char mac[6] = {};
    if (CommonAPI::GetSoftapAdapterIndex(mac) == 0)
        return false;
    auto* ap = VivuzudUve::LegacyAP::GetInstance();
    return ap->IsLegacyAPReady() && ap->GetLegacyAPStatus() == VivuzudUve::Started;
}

bool SoftAPManager::CheckOtherSoftAPExist() {
    unsigned char mac[6] = {};
    if (CommonAPI::GetSoftapAdapterIndex(mac) == 0)
        return false;
    auto* ap = VivuzudUve::LegacyAP::GetInstance();
    return !ap->IsLegacyAPReady() || ap->GetLegacyAPStatus() != VivuzudUve::Started;
}

int SoftAPManager::GetReturnNum(bool found, bool disabled, bool restartedBefore, unsigned long problemCode) {
    if (found && disabled)
        return -96;
    if (found && problemCode != 0)
        return -97;
    if (restartedBefore)
        return -95;
    return -26;
}

int SoftAPManager::CreateSoftAP(SoftAPInfo& info) {
    const wchar_t* function = L"SoftAPManager::CreateSoftAP";
    Log(LOG_LEVEL_PROGRESS, L"start", function);
    bool restarted = false;
    if (CheckOtherSoftAPExist()) {
        Log(LOG_LEVEL_PROGRESS, L"go already exist, restart wifi virtual network...", function);
        CommonAPI::RestartWiFiDirectVirtualAdapter(1);
        if (CheckOtherSoftAPExist()) {
            Log(LOG_LEVEL_PROGRESS, L"go already exist, restart wifi virtual network failed.", function);
            return -94;
        }
        restarted = true;
    }
    if (CheckMySoftAPExist()) {
        Log(LOG_LEVEL_PROGRESS, L"4 legacyAP->Start() success", function);
        return 0;
    }
    Log(LOG_LEVEL_PROGRESS, L"CheckMySoftAPExist false, create new softap", function);
    ChannelSelect::SetAPFrequence(info.use5G);
    ssid_ = info.ssid;
    auto* ap = VivuzudUve::LegacyAP::GetInstance();
    if (!ap)
        return -1;
    ap->SetSSID(Converter::AnsicToUnicode(info.ssid));
    ap->SetPassphrase(Converter::AnsicToUnicode(info.passphrase));
    Log(LOG_LEVEL_PROGRESS, L"2 legacyAP->Start() start", function);
    int result = ap->Start(VivuzudUve::EGoPurposeSoftAP);
    Log(LOG_LEVEL_PROGRESS, L"3 legacyAP->Start() end status = " + std::to_wstring(result), function);
    if (result >= 0) {
        Log(LOG_LEVEL_PROGRESS, L"4 legacyAP->Start() success", function);
        return 0;
    }
    Log(LOG_LEVEL_PROGRESS, L"3 legacyAP->Start() fail status = " + std::to_wstring(result), function);
    VivuzudUve::WifiAPI::GetInstance()->ResetPreferredChannelSettings();
    bool disabled = false;
    int problem = 0;
    bool found = CommonAPI::CheckVirtualAdapterStatus(disabled, problem);
    return GetReturnNum(found, disabled, restarted, static_cast<unsigned long>(problem));
}

void SoftAPManager::DestroySoftAP() {
    const wchar_t* function = L"SoftAPManager::DestroySoftAP";
    Log(LOG_LEVEL_PROGRESS, L"before legacyAP->Stop() start", function);
    int result =
        VivuzudUve::LegacyAP::GetInstance()->Stop(true, false, false, 0, 10000, VivuzudUve::EGoPurposeSoftAP);
    Log(LOG_LEVEL_PROGRESS, L"after legacyAP->Stop() end, ret = " + std::to_wstring(result), function);
    VivuzudUve::WifiAPI::GetInstance()->ResetPreferredChannelSettings();
}

void SoftAPManager::FreeWifiLibrary() {
    Log(LOG_LEVEL_PROGRESS, L"Enter FreeWifiLibrary.", L"SoftAPManager::FreeWifiLibrary");
    if (VivuzudUve::WifiAPI* api = VivuzudUve::WifiAPI::GetInstance())
        api->Destroy();
}
