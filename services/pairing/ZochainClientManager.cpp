// ZochainClientManager and ZochainServiceManager: one run each of the PIN authentication.
#include "ZochainClientManager.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "PairConversation.h"
#include "ServicesLog.h"
#include "ZoChainBaseManager.h"
#include "ZochainServiceManager.h"

using services_log::Log;

namespace {

constexpr size_t PARAMETER_BUFFER_SIZE = 1024;
constexpr int ERANGE_CODE = 34; // the copy's "too long" code

// Receives, waits for the verdict and cleans up; the result and the key of a run.
bool FinishRun(ZoChainBaseManager& manager, bool started, std::string& key, const wchar_t* function) {
    bool result = false;
    if (started) {
        if (!manager.ZochainRecvData(ZoChainBaseManager::REQUEST_ID, ZoChainBaseManager::MAX_RECV_MESSAGES)) {
            Log(LOG_LEVEL_ERROR, L"ZochainRecvData failed", function);
        } else if (manager.WaitSessionKeyReturn()) {
            key = manager.sessionKey;
            result = true;
        }
    }
    manager.StartUninitThread();
    manager.WaitUnInitEvent();
    Log(LOG_LEVEL_PROGRESS, std::wstring(L"zochain run end, result = ") + (result ? L"true" : L"false"),
        function);
    return result;
}

} // namespace

ZochainClientManager& ZochainClientManager::GetInstance() {
    static ZochainClientManager instance;
    return instance;
}

bool ZochainClientManager::Run(MtpChannel* channel, const std::string& pin) {
    ZoChainBaseManager& manager = ZoChainBaseManager::GetInstance();
    manager.Init();
    manager.transChannel = channel;
    manager.SetPinCode(pin);
    nlohmann::json params{{"deviceId", ""},   {"isAccountBind", true},         {"isAdmin", true},
                          {"isClient", true}, {"method_name", "init_binding"}, {"pinCode", pin}};
    std::string text = params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    bool started = false;
    if (text.size() + 1 > PARAMETER_BUFFER_SIZE) {
        Log(LOG_LEVEL_ERROR, L"memcpy failed, error code : " + std::to_wstring(ERANGE_CODE),
            L"ZochainClientManager::Run");
    } else {
        char buffer[PARAMETER_BUFFER_SIZE] = {};
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        if (manager.zochainGroupManager && manager.zochainGroupManager->startBinding)
            manager.zochainGroupManager->startBinding(ZoChainBaseManager::REQUEST_ID,
                                                      ZoChainBaseManager::APP_ID, buffer);
        std::memset(buffer, 0, sizeof(buffer));
        started = true;
    }
    std::fill(text.begin(), text.end(), '\0');
    return FinishRun(manager, started, sessionKey, L"ZochainClientManager::Run");
}

ZochainServiceManager& ZochainServiceManager::GetInstance() {
    static ZochainServiceManager instance;
    return instance;
}

bool ZochainServiceManager::Run(MtpChannel* channel, const std::string& pin) {
    ZoChainBaseManager& manager = ZoChainBaseManager::GetInstance();
    manager.Init();
    manager.transChannel = channel;
    manager.SetPinCode(pin);
    // The old PC's messages come only after its user typed the PIN; a peer that sends nothing of
    // them, or sends them a byte now and then, holds this PC no longer than that takes.
    manager.readBoundMs = pair_conversation::PEER_SILENCE_MS;
    return FinishRun(manager, true, sessionKey, L"ZochainServiceManager::Run");
}
