#include "PairConversation.h"

#include <algorithm>
#include <cstdint>

// The machine's settings (JSON) before the socket headers, whose accept macro JSON's parser would meet.
#include <nlohmann/json.hpp>

#include "platform/machine.h"

#include "CommonAPI.h"
#include "platform/locking.h"
#include "MtpChannel.h"
#include "PairDevicesManager.h"
#include "PinAttempts.h"
#include "ServicesLog.h"
#include "wincrypt.h"

using services_log::Log;

namespace pair_conversation {

namespace {

// The default of the shared suffix; a machine's configuration may replace it.
constexpr char kDefaultSuffix[] = "Rq7k";

bool IsSuffix(const std::string& text) {
    return text.size() == 4 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The generator's context, acquired once and kept for the process; a failed acquisition is tried
// again at the next draw.
locking::Mutex g_contextLock;
HCRYPTPROV g_context GUARDED_BY(g_contextLock) = 0;

bool Context(HCRYPTPROV& context) {
    locking::MutexLock lock(g_contextLock);
    if (!g_context && !CryptAcquireContextW(&g_context, nullptr, nullptr, PROV_RSA_FULL,
                                            CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        g_context = 0;
        return false;
    }
    context = g_context;
    return true;
}

// The largest multiple of 10 that 32 bits hold: values from it up would favour the low digits.
constexpr uint64_t kUnbiasedLimit = (uint64_t{1} << 32) / 10 * 10;

} // namespace

std::string FirstNetworkPasswordSuffix() {
    std::string value = platform::Machine::Current().Fact<std::string>("/pairing/passwordSuffix", "");
    return IsSuffix(value) ? value : std::string(kDefaultSuffix);
}

std::string FirstNetworkPassword(const std::string& ssid) {
    size_t hyphen = ssid.rfind('-');
    std::string digits = hyphen == std::string::npos ? ssid : ssid.substr(hyphen + 1);
    return digits + FirstNetworkPasswordSuffix();
}

bool DrawDigits(int count, std::string& out) {
    out.clear();
    if (count <= 0)
        return true;
    HCRYPTPROV context = 0;
    if (!Context(context))
        return false;
    std::string digits;
    digits.reserve(static_cast<size_t>(count));
    while (static_cast<int>(digits.size()) < count) {
        uint32_t value = 0;
        if (!CryptGenRandom(context, sizeof(value), reinterpret_cast<BYTE*>(&value)))
            return false;
        if (value >= kUnbiasedLimit)
            continue;
        digits.push_back(static_cast<char>('0' + value % 10));
    }
    out.swap(digits);
    return true;
}

bool IsAbility5G(const std::string& plaintext) {
    return plaintext == "1";
}

bool TakeCredentials(const std::string& plaintext, const std::string& ssid, std::string& password) {
    if (ssid.empty() || plaintext.size() != ssid.size() + PWD_RANDOM_LEN ||
        plaintext.compare(0, ssid.size(), ssid) != 0)
        return false;
    std::string digits = plaintext.substr(ssid.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    password.swap(digits);
    return true;
}

bool IsReply(const std::string& plaintext) {
    return plaintext == "1";
}

FrameRead ReadFrame(MtpChannel& channel, char* buffer, int size, int& got) {
    int ret = channel.ReadFull(buffer, size, got);
    if (ret == size)
        return FrameRead::Whole;
    if (ret < 0 && channel.LastReadTimedOut())
        return FrameRead::TimedOut;
    return FrameRead::Gone;
}

uint64_t LongestPauseMs() {
    return PinAttempts::LONGEST_PAUSE_MS;
}

std::string BuildAttemptNotice(const AttemptNotice& notice) {
    nlohmann::json text =
        notice.ended    ? nlohmann::json{{"pinAttempt", "ended"}}
        : notice.paused ? nlohmann::json{{"pinAttempt", "paused"}, {"retryAfterMs", notice.retryAfterMs}}
                        : nlohmann::json{{"newPin", notice.newPin},
                                         {"pinAttempt", "failed"},
                                         {"retryAfterMs", notice.retryAfterMs}};
    if (!notice.ended && notice.paused && notice.newPin)
        text["newPin"] = true;
    if (!notice.ended && notice.pinNumber > 0)
        text["pinNumber"] = notice.pinNumber;
    return text.dump() + std::string(1, '\0');
}

bool ParseAttemptNotice(const std::string& text, AttemptNotice& notice) {
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("pinAttempt") || !parsed["pinAttempt"].is_string())
        return false;
    const std::string& kind = parsed["pinAttempt"].get_ref<const std::string&>();
    notice = AttemptNotice{};
    if (kind == "ended") {
        notice.ended = true;
        return true;
    }
    if (kind != "failed" && kind != "paused")
        return false;
    notice.paused = kind == "paused";
    // A pause past the longest of the schedule, or one that is not a whole number of milliseconds,
    // cannot be the new PC's: it is read as the longest, so that no notice keeps this PC waiting for
    // longer.
    auto retry = parsed.find("retryAfterMs");
    if (retry != parsed.end()) {
        if (retry->is_number_unsigned() && retry->get<uint64_t>() <= LongestPauseMs()) {
            notice.retryAfterMs = retry->get<uint64_t>();
        } else {
            notice.retryAfterMs = LongestPauseMs();
            notice.pauseBounded = true;
        }
    }
    auto newPin = parsed.find("newPin");
    notice.newPin = newPin != parsed.end() && newPin->is_boolean() && newPin->get<bool>();
    // A number that is not a whole count names no PIN.
    auto pinNumber = parsed.find("pinNumber");
    if (pinNumber != parsed.end() && pinNumber->is_number_unsigned())
        notice.pinNumber = pinNumber->get<uint64_t>();
    return true;
}

NoticeRead ReadAttemptNotice(MtpChannel& channel, int boundMs, AttemptNotice& notice) {
    // A notice is a few dozen bytes; more than this without its end is not one.
    constexpr size_t NOTICE_MOST = 256;
    channel.SetSocketTimeOut(boundMs);
    std::string text;
    char buffer[64];
    while (text.size() < NOTICE_MOST) {
        int got = channel.Read(buffer, sizeof(buffer), 0);
        if (got <= 0)
            return got < 0 && channel.LastReadTimedOut() && text.empty() ? NoticeRead::Silent
                                                                         : NoticeRead::Closed;
        text.append(buffer, static_cast<size_t>(got));
        size_t end = text.find('\0');
        if (end != std::string::npos)
            return ParseAttemptNotice(text.substr(0, end), notice) ? NoticeRead::Heard : NoticeRead::Closed;
    }
    return NoticeRead::Closed;
}

void RecordPaired(const std::string& oldPcMac, bool thisIsTheNewPc) {
    SoftAPInfo info;
    PairDevicesManager& record = PairDevicesManager::GetInstance();
    record.GetHotSpotInfo(info);
    bool support5G = CommonAPI::IsSupport5G();
    record.UpdatePairDevice([&](DeviceSummary& summary) {
        summary.localId = thisIsTheNewPc ? info.ssid : oldPcMac;
        summary.peerId = thisIsTheNewPc ? oldPcMac : info.ssid;
        summary.paired = true;
        summary.support5G = support5G;
    });
}

} // namespace pair_conversation
