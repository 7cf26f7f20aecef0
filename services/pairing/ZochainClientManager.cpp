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

bool ZochainClientManager::Run(MtpChannel* channel, const std::string& pin, const AnswerWait* wait) {
    ZoChainBaseManager& manager = ZoChainBaseManager::GetInstance();
    manager.Init();
    manager.transChannel = channel;
    manager.SetPinCode(pin);
    if (wait) {
        manager.readBoundMs = wait->boundMs;
        manager.slowAnswerMs = wait->slowMs;
        manager.onSlowAnswer = wait->onSlow;
    }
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
    // The lobby hands over a connection once its PC has begun to send, and a real old PC sends each
    // message whole at once: a peer that sends a byte now and then holds this PC, and the PCs whose
    // attempts wait behind it, a few seconds per message at most.
    manager.messageBoundMs = pair_conversation::ATTEMPT_MESSAGE_MS;
    return FinishRun(manager, true, sessionKey, L"ZochainServiceManager::Run");
}
