// ZoChainBaseManager (see the header). The PIN and the session key never reach the log.
#include "ZoChainBaseManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "MtpChannel.h"
#include "ServicesLog.h"
#include "platform/clock.h"

using services_log::Log;
using json = nlohmann::json;

namespace {
constexpr int64_t PIN_CONFIRMATION = -2147483642;

// How deeply an envelope and the framework message inside it may nest. The framework's messages are a
// few levels deep; writing a value out recurses once per level, so a peer's envelope of nothing but
// brackets (tens of thousands of levels in one receive buffer) would overflow the thread's stack.
constexpr int MAX_NESTING = 64;

std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The JSON value of text, or a discarded value when it is not JSON or nests deeper than MAX_NESTING.
json ParseBounded(const std::string& text) {
    int deepest = 0;
    json value = json::parse(
        text,
        [&deepest](int depth, json::parse_event_t, json&) {
            deepest = std::max(deepest, depth);
            return true;
        },
        false);
    if (deepest > MAX_NESTING)
        return json(json::value_t::discarded);
    return value;
}
} // namespace

ZoChainBaseManager& ZoChainBaseManager::GetInstance() {
    // Never destroyed: a clean-up thread of StartUninitThread may still be using it while the process
    // ends.
    static auto* instance = new ZoChainBaseManager();
    return *instance;
}

ZoChainBaseManager::ZoChainBaseManager() {
    uninitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!uninitEvent)
        Log(LOG_LEVEL_ERROR, L"Create wait Uninit event failed, err = " + std::to_wstring(GetLastError()),
            L"ZoChainBaseManager::ZoChainBaseManager");
    sessionKeyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!sessionKeyEvent)
        Log(LOG_LEVEL_ERROR,
            L"Create wait session key event failed, err = " + std::to_wstring(GetLastError()),
            L"ZoChainBaseManager::ZoChainBaseManager");
}

bool ZoChainBaseManager::WaitForCleanups(DWORD timeoutMs) {
    locking::MutexLock lock(cleanupLock_);
    return lock.WaitFor(cleanupDone_, std::chrono::milliseconds(timeoutMs),
                        [this]() REQUIRES(cleanupLock_) { return cleanupsRunning_ == 0; });
}

void ZoChainBaseManager::Init() {
    // What a run tells of itself starts afresh, also for a run that starts nothing.
    linkLost = false;
    messagesTaken = 0;
    errorCode = 0;
    // A clean-up hung in the framework leaves it unusable: this run starts nothing, and its
    // authentication fails as one without the framework does.
    if (!WaitForCleanups(CLEANUP_BOUND_MS)) {
        Log(LOG_LEVEL_ERROR, L"the last run's clean-up has not ended", L"ZoChainBaseManager::Init");
        return;
    }
    InitDeviceAuthService();
    callbacks = {TransmitGmCb, SessionKeyGmCb, FinishGmCb, ErrorGmCb, RequestGmCb};
    sendFailed = false;
    status = -1;
    readBoundMs = 0;
    messageBoundMs = 0;
    slowAnswerMs = 0;
    onSlowAnswer = nullptr;
    refusedText.clear();
    readTimedOut = false;
    if (sessionKeyEvent)
        ResetEvent(sessionKeyEvent);
    // A clean-up that outlasted the previous run's wait has set it since; this run waits for its own.
    if (uninitEvent)
        ResetEvent(uninitEvent);
    if (!zochainGroupManager)
        zochainGroupManager = GetGmInstance();
    if (!zochainGroupManager || !zochainGroupManager->registerCallbacks) {
        Log(LOG_LEVEL_ERROR, L"zochainGroupManager : GetGmInstance failed ", L"ZoChainBaseManager::Init");
        return;
    }
    if (zochainGroupManager->registerCallbacks(APP_ID, &callbacks) != 0)
        Log(LOG_LEVEL_ERROR, L"zochain register callback fail", L"ZoChainBaseManager::Init");
}

void ZoChainBaseManager::Uninit() {
    if (zochainGroupManager && zochainGroupManager->unregisterCallbacks)
        zochainGroupManager->unregisterCallbacks(APP_ID);
    DestroyDeviceAuthService();
    Log(LOG_LEVEL_PROGRESS, L"DestroyDeviceAuthService success", L"ZoChainBaseManager::Uninit");
    zochainGroupManager = nullptr;
    if (uninitEvent)
        SetEvent(uninitEvent);
}

void ZoChainBaseManager::StartUninitThread() {
    // The clean-up calls into the framework and the logger, which the process tears down as it ends:
    // the end waits for a clean-up still running, as long as a run waits for it. Registered with the
    // first clean-up, so that it runs before the teardown of everything set up until then.
    static const int waitsAtExit = std::atexit([] { GetInstance().WaitForCleanups(UNINIT_WAIT_MS); });
    (void)waitsAtExit;
    {
        locking::MutexLock lock(cleanupLock_);
        ++cleanupsRunning_;
    }
    std::thread([this] {
        Uninit();
        locking::MutexLock lock(cleanupLock_);
        --cleanupsRunning_;
        cleanupDone_.notify_all();
    }).detach();
}

void ZoChainBaseManager::SetPinCode(const std::string& pin) {
    locking::MutexLock lock(pinLock_);
    pinCode = pin;
}

std::string ZoChainBaseManager::PinCode() {
    locking::MutexLock lock(pinLock_);
    return pinCode;
}

bool ZoChainBaseManager::TakeEnvelope(std::string& pending, std::string& text, bool final) {
    size_t end = pending.find('\0');
    if (end != std::string::npos) {
        text.assign(pending, 0, end);
        pending.erase(0, end + 1);
        return true;
    }
    if (!final)
        return false;
    text = std::move(pending);
    pending.clear();
    return true;
}

bool ZoChainBaseManager::ZochainRecvData(int64_t requestId, int maxMessages) {
    if (!zochainGroupManager) {
        Log(LOG_LEVEL_ERROR, L"zochainGroupManager is nullptr", L"ZoChainBaseManager::ZochainRecvData");
        return false;
    }
    // A run with a bound hears the whole of its messages within it, however they trickle in; with a
    // bound per message, each of them within that.
    const uint64_t runDeadline = readBoundMs > 0 ? platform::clock::NowMs() + readBoundMs : 0;
    // When the first answer is late: only a run with a bound of its own looks, so that every read keeps
    // a bound.
    uint64_t slowAt =
        runDeadline != 0 && slowAnswerMs > 0 && onSlowAnswer ? platform::clock::NowMs() + slowAnswerMs : 0;
    std::vector<char> buffer(RECV_BUFFER_SIZE);
    for (int handled = 0; handled < maxMessages; ++handled) {
        if (!transChannel) {
            Log(LOG_LEVEL_ERROR, L"ZochainRecvData, transChannel is nullptr",
                L"ZoChainBaseManager::ZochainRecvData");
            return false;
        }
        uint64_t deadline = runDeadline;
        if (messageBoundMs > 0) {
            const uint64_t messageDeadline = platform::clock::NowMs() + messageBoundMs;
            deadline = deadline == 0 ? messageDeadline : std::min(deadline, messageDeadline);
        }
        // The envelope's bytes so far; what follows it goes back to the channel for the next reader.
        std::string pending;
        std::string text;
        while (!TakeEnvelope(pending, text, pending.size() >= static_cast<size_t>(RECV_BUFFER_SIZE))) {
            int received = -1;
            bool expired = false;
            // Whether this read waits only until the first answer is late.
            bool untilSlow = false;
            if (deadline != 0) {
                uint64_t now = platform::clock::NowMs();
                expired = now >= deadline;
                uint64_t until = deadline;
                if (slowAt != 0 && slowAt < deadline && pending.empty()) {
                    until = std::max(slowAt, now + 1);
                    untilSlow = true;
                }
                if (!expired)
                    transChannel->SetSocketTimeOut(static_cast<int>(until - now));
            }
            if (!expired)
                received =
                    transChannel->Read(buffer.data(), RECV_BUFFER_SIZE - static_cast<int>(pending.size()), 0);
            if (received < 0 && untilSlow && transChannel->LastReadTimedOut()) {
                // The peer is busy elsewhere: said once, and the read goes on within the run's bound.
                slowAt = 0;
                onSlowAnswer();
                continue;
            }
            if (received > 0)
                slowAt = 0;
            if (received <= 0) {
                Log(LOG_LEVEL_ERROR, L"read error, result=" + std::to_wstring(received),
                    L"ZoChainBaseManager::ZochainRecvData");
                readTimedOut = expired || (received < 0 && transChannel->LastReadTimedOut());
                linkLost = true;
                transChannel->NotifyDisconnect();
                return false;
            }
            pending.append(buffer.data(), static_cast<size_t>(received));
        }
        transChannel->Unread(pending.data(), pending.size());
        ++messagesTaken;
        if (text.empty()) {
            Log(LOG_LEVEL_ERROR, L"bufferSize is zero", L"ZoChainBaseManager::ZochainRecvData");
            continue;
        }
        if (!ProcessZochainData(text, requestId)) {
            refusedText = text;
            return false;
        }
        if (sendFailed)
            return false;
        if (status == 0)
            return true;
    }
    return true;
}

bool ZoChainBaseManager::ProcessZochainData(const std::string& text, int64_t requestId) {
    json envelope = ParseBounded(text);
    if (envelope.is_discarded() || !envelope.is_object() || !envelope.contains("pakeData")) {
        Log(LOG_LEVEL_PROGRESS, L"jsonstring is unacceptable.", L"ZoChainBaseManager::ProcessZochainData");
        return false;
    }
    const json& pake = envelope["pakeData"];
    if (!pake.is_string())
        return false;
    json pakeValue = ParseBounded(pake.get_ref<const std::string&>());
    if (pakeValue.is_discarded()) {
        Log(LOG_LEVEL_PROGRESS, L"pakeValue is unacceptable.", L"ZoChainBaseManager::ProcessZochainData");
        return false;
    }
    std::string data = Dump(pakeValue);
    auto length = envelope.find("dataLength");
    if (length == envelope.end())
        return false;
    // The decimal integer at the start of the member's JSON text: 12.5 gives 12, a string or any
    // other kind of value gives nothing.
    std::string lengthText = Dump(*length);
    if (lengthText.empty() || !(lengthText[0] == '-' || (lengthText[0] >= '0' && lengthText[0] <= '9')))
        return false;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(lengthText.c_str(), &end, 10);
    if (end == lengthText.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    if (!zochainGroupManager || !zochainGroupManager->processMessage)
        return false;
    return zochainGroupManager->processMessage(requestId, APP_ID, data.c_str(),
                                               static_cast<uint32_t>(static_cast<int32_t>(value))) == 0;
}

bool ZoChainBaseManager::WaitSessionKeyReturn() {
    if (!sessionKeyEvent) {
        Log(LOG_LEVEL_ERROR, L"sessiong key return event is nullptr",
            L"ZoChainBaseManager::WaitSessionKeyReturn");
        return false;
    }
    DWORD result = WaitForSingleObject(sessionKeyEvent, SESSION_KEY_WAIT_MS);
    if (result == WAIT_OBJECT_0) {
        Log(LOG_LEVEL_ERROR, L"sessiong key return event end", L"ZoChainBaseManager::WaitSessionKeyReturn");
        return status == 0;
    }
    Log(LOG_LEVEL_ERROR, L"Waiting session key return timeout " + std::to_wstring(result),
        L"ZoChainBaseManager::WaitSessionKeyReturn");
    return false;
}

void ZoChainBaseManager::WaitUnInitEvent() {
    if (!uninitEvent)
        return;
    DWORD result = WaitForSingleObject(uninitEvent, UNINIT_WAIT_MS);
    if (result != WAIT_OBJECT_0)
        Log(LOG_LEVEL_ERROR, L"Waiting uninit event return timeout " + std::to_wstring(result),
            L"ZoChainBaseManager::WaitUnInitEvent");
}

std::string ZoChainBaseManager::BuildEnvelope(int64_t requestId, const char* data, uint32_t dataLength) {
    json envelope;
    envelope["dataLength"] = dataLength;
    envelope["pakeData"] = std::string(data ? data : "");
    envelope["requestId"] = std::to_string(requestId);
    std::string text = Dump(envelope);
    text.push_back('\0');
    return text;
}

bool ZoChainBaseManager::TransmitGmCb(int64_t requestId, const char* data, uint32_t dataLength) {
    ZoChainBaseManager& manager = GetInstance();
    if (!manager.transChannel) {
        Log(LOG_LEVEL_ERROR, L"zochain base manager is nullptr", L"ZoChainBaseManager::TransmitGmCb");
        return false;
    }
    std::string envelope = BuildEnvelope(requestId, data, dataLength);
    int result = manager.transChannel->Write(envelope.data(), static_cast<int>(envelope.size()));
    if (result != 0) {
        Log(LOG_LEVEL_ERROR, L"Send Req Failed." + std::to_wstring(result),
            L"ZoChainBaseManager::TransmitGmCb");
        manager.sendFailed = true;
        return false;
    }
    return true;
}

void ZoChainBaseManager::SessionKeyGmCb(int64_t, const uint8_t* key, uint32_t keyLength) {
    GetInstance().sessionKey.assign(key ? reinterpret_cast<const char*>(key) : "", key ? keyLength : 0);
}

void ZoChainBaseManager::FinishGmCb(int64_t, int, const char*) {
    ZoChainBaseManager& manager = GetInstance();
    manager.status = 0;
    if (manager.sessionKeyEvent)
        SetEvent(manager.sessionKeyEvent);
}

void ZoChainBaseManager::ErrorGmCb(int64_t, int, int error, const char*) {
    ZoChainBaseManager& manager = GetInstance();
    manager.errorCode = error;
    manager.status = 1;
    if (manager.sessionKeyEvent)
        SetEvent(manager.sessionKeyEvent);
}

char* ZoChainBaseManager::RequestGmCb(int64_t, int, const char*) {
    std::string text = Dump(json{{"confirmation", PIN_CONFIRMATION}, {"pinCode", GetInstance().PinCode()}});
    char* buffer = new (std::nothrow) char[text.size() + 1];
    if (!buffer)
        return nullptr;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}
