// zochain_fwk, the maker's device trust framework. State (process-wide, under one lock): whether the
// service runs, and per registered app id its callbacks and its exchanges in progress by request id
// (the side, the message it waits for and the SPAKE2 state).
//
// The framework's own messages are JSON objects, read whatever the order of their members:
//   1 client -> server  {"message":1,"share":"<pA, hex>"}
//   2 server -> client  {"confirmation":"<cB, hex>","message":2,"share":"<pB, hex>"}
//   3 client -> server  {"confirmation":"<cA, hex>","message":3}
//   4 either way        {"error":<code>,"message":4}   the sender gave up; the receiver ends too
// An exchange ends at its first fault: a message it did not wait for, a bad
// length, a share that is no point of the curve, a confirmation that does not match. Each exchange
// draws fresh secret scalars and tests exactly one PIN, and nothing secret is logged or kept after it.
// A message under a request id that has no exchange, other than a client's share, ends in an error.
#include "zochain_fwk.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "Spake2.h"
#include "zochain_fwk_testing.h"

namespace {

using zochain::Bytes;
using zochain::Spake2;
using json = nlohmann::json;

constexpr int MSG_CLIENT_SHARE = 1;
constexpr int MSG_SERVER_SHARE = 2;
constexpr int MSG_CLIENT_CONFIRMATION = 3;
constexpr int MSG_ERROR = 4;
constexpr int ERR_TRANSMIT = 10;
const char* const ID_CLIENT = "zochain client";
const char* const ID_SERVER = "zochain server";

struct Injected {
    std::string idA, idB;
    Bytes w, scalar;
};

struct Exchange {
    bool client = false;
    int waitingFor = 0;
    std::unique_ptr<Spake2> pake;
};

struct App {
    ZochainCallbacks callbacks{};
    std::map<int64_t, Exchange> exchanges;
};

std::recursive_mutex g_lock;
bool g_running = false;
std::map<std::string, App> g_apps;
std::map<std::string, std::deque<Injected>> g_injected;
const ZochainGroupManager* g_override = nullptr;

std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

int Nibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The hex text of a string member holding exactly size bytes.
bool HexMember(const json& message, const char* name, size_t size, Bytes& out) {
    auto it = message.find(name);
    if (it == message.end() || !it->is_string())
        return false;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.size() != size * 2)
        return false;
    out.assign(size, 0);
    for (size_t i = 0; i < size; ++i) {
        int hi = Nibble(text[2 * i]), lo = Nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool Transmit(App& app, int64_t requestId, const json& message) {
    if (!app.callbacks.transmit)
        return false;
    std::string text = message.dump();
    return app.callbacks.transmit(requestId, text.c_str(), static_cast<uint32_t>(text.size()));
}

// Ends the app's exchange with an error: tells the peer first when asked, then the program.
int32_t Fail(App& app, int64_t requestId, int code, bool tellPeer) {
    app.exchanges.erase(requestId);
    if (tellPeer)
        Transmit(app, requestId, json{{"error", code}, {"message", MSG_ERROR}});
    if (app.callbacks.failed)
        app.callbacks.failed(requestId, ZOCHAIN_OPERATION_BIND, code, "");
    return code;
}

// A new exchange's SPAKE2 side: injected test values when there are some, else the PIN's scalar and a
// fresh random one.
std::unique_ptr<Spake2> NewPake(const std::string& appId, bool client, const std::string& pin) {
    auto injected = g_injected.find(appId);
    std::unique_ptr<Spake2> pake;
    bool ok = false;
    if (injected != g_injected.end() && !injected->second.empty()) {
        Injected values = std::move(injected->second.front());
        injected->second.pop_front();
        pake = std::make_unique<Spake2>(client ? Spake2::Role::A : Spake2::Role::B, values.idA, values.idB);
        ok = pake->Start(values.w, &values.scalar);
    } else {
        pake = std::make_unique<Spake2>(client ? Spake2::Role::A : Spake2::Role::B, ID_CLIENT, ID_SERVER);
        Bytes w;
        ok = Spake2::PasswordScalar(pin, appId, w) && pake->Start(w);
        if (!w.empty())
            std::memset(w.data(), 0, w.size());
    }
    return ok ? std::move(pake) : nullptr;
}

App* FindApp(const char* appId) {
    if (!g_running || !appId)
        return nullptr;
    auto it = g_apps.find(appId);
    return it == g_apps.end() ? nullptr : &it->second;
}

int32_t RegisterCallbacks(const char* appId, const ZochainCallbacks* callbacks) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!g_running)
        return ZOCHAIN_ERR_SERVICE_DOWN;
    if (!appId || !*appId || !callbacks)
        return ZOCHAIN_ERR_INVALID_PARAMS;
    App& app = g_apps[appId];
    app.callbacks = *callbacks;
    app.exchanges.clear();
    return 0;
}

int32_t UnregisterCallbacks(const char* appId) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!appId)
        return ZOCHAIN_ERR_INVALID_PARAMS;
    return g_apps.erase(appId) ? 0 : ZOCHAIN_ERR_NOT_REGISTERED;
}

int32_t StartBinding(int64_t requestId, const char* appId, const char* params) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    App* app = FindApp(appId);
    if (!app)
        return ZOCHAIN_ERR_NOT_REGISTERED;
    json parsed = json::parse(params ? params : "", nullptr, false);
    if (!parsed.is_object() || !parsed.contains("pinCode") || !parsed["pinCode"].is_string() ||
        parsed["pinCode"].get_ref<const std::string&>().empty())
        return Fail(*app, requestId, ZOCHAIN_ERR_INVALID_PARAMS, false);
    Exchange exchange;
    exchange.client = true;
    exchange.waitingFor = MSG_SERVER_SHARE;
    exchange.pake = NewPake(appId, true, parsed["pinCode"].get<std::string>());
    parsed.clear();
    if (!exchange.pake)
        return Fail(*app, requestId, ZOCHAIN_ERR_CRYPTO, false);
    json first{{"message", MSG_CLIENT_SHARE}, {"share", Hex(exchange.pake->Share())}};
    app->exchanges[requestId] = std::move(exchange);
    if (!Transmit(*app, requestId, first))
        return Fail(*app, requestId, ERR_TRANSMIT, false);
    return 0;
}

// The server's answer to a client's share: the PIN from the program, its own share and confirmation.
int32_t AnswerShare(App& app, const std::string& appId, int64_t requestId, const json& message) {
    Bytes peerShare;
    if (!HexMember(message, "share", Spake2::SHARE_SIZE, peerShare))
        return Fail(app, requestId, ZOCHAIN_ERR_BAD_MESSAGE, true);
    std::string pin;
    char* answer = app.callbacks.request ? app.callbacks.request(requestId, ZOCHAIN_OPERATION_BIND,
                                                                 "{\"requestType\":\"pinCode\"}")
                                         : nullptr;
    if (answer) {
        json parsed = json::parse(answer, nullptr, false);
        std::memset(answer, 0, std::strlen(answer));
        delete[] answer;
        if (parsed.is_object() && parsed.contains("confirmation") &&
            parsed["confirmation"].is_number_integer() &&
            parsed["confirmation"].get<int64_t>() == ZOCHAIN_REQUEST_ACCEPTED && parsed.contains("pinCode") &&
            parsed["pinCode"].is_string())
            pin = parsed["pinCode"].get<std::string>();
    }
    if (pin.empty())
        return Fail(app, requestId, ZOCHAIN_ERR_NO_PIN, true);
    Exchange exchange;
    exchange.waitingFor = MSG_CLIENT_CONFIRMATION;
    exchange.pake = NewPake(appId, false, pin);
    std::fill(pin.begin(), pin.end(), '\0');
    if (!exchange.pake)
        return Fail(app, requestId, ZOCHAIN_ERR_CRYPTO, true);
    if (!exchange.pake->Finish(peerShare))
        return Fail(app, requestId, ZOCHAIN_ERR_BAD_MESSAGE, true);
    json reply{{"confirmation", Hex(exchange.pake->Confirmation())},
               {"message", MSG_SERVER_SHARE},
               {"share", Hex(exchange.pake->Share())}};
    app.exchanges[requestId] = std::move(exchange);
    if (!Transmit(app, requestId, reply))
        return Fail(app, requestId, ERR_TRANSMIT, false);
    return 0;
}

int32_t Conclude(App& app, int64_t requestId) {
    Bytes key = app.exchanges[requestId].pake->Ke();
    app.exchanges.erase(requestId);
    if (app.callbacks.sessionKeyReady)
        app.callbacks.sessionKeyReady(requestId, key.data(), static_cast<uint32_t>(key.size()));
    std::memset(key.data(), 0, key.size());
    if (app.callbacks.finished)
        app.callbacks.finished(requestId, ZOCHAIN_OPERATION_BIND, "");
    return 0;
}

int32_t ProcessMessage(int64_t requestId, const char* appId, const char* data, uint32_t dataLen) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    App* found = FindApp(appId);
    if (!found)
        return ZOCHAIN_ERR_NOT_REGISTERED;
    App& app = *found;
    auto running = app.exchanges.find(requestId);
    bool known = running != app.exchanges.end();
    if (!data || std::strlen(data) != dataLen)
        return Fail(app, requestId, ZOCHAIN_ERR_BAD_MESSAGE, known);
    json message = json::parse(data, nullptr, false);
    if (!message.is_object() || !message.contains("message") || !message["message"].is_number_integer())
        return Fail(app, requestId, ZOCHAIN_ERR_BAD_MESSAGE, known);
    int64_t kind = message["message"].get<int64_t>();
    if (kind == MSG_ERROR)
        return Fail(app, requestId, ZOCHAIN_ERR_PEER_FAILED, false);
    if (!known) {
        if (kind != MSG_CLIENT_SHARE)
            return Fail(app, requestId, ZOCHAIN_ERR_UNEXPECTED_MESSAGE, false);
        return AnswerShare(app, appId, requestId, message);
    }
    Exchange& exchange = running->second;
    if (kind != exchange.waitingFor)
        return Fail(app, requestId, ZOCHAIN_ERR_UNEXPECTED_MESSAGE, true);
    Bytes confirmation;
    if (!HexMember(message, "confirmation", 32, confirmation))
        return Fail(app, requestId, ZOCHAIN_ERR_BAD_MESSAGE, true);
    if (exchange.client) {
        Bytes peerShare;
        if (!HexMember(message, "share", Spake2::SHARE_SIZE, peerShare) || !exchange.pake->Finish(peerShare))
            return Fail(app, requestId, ZOCHAIN_ERR_BAD_MESSAGE, true);
        if (!exchange.pake->CheckPeerConfirmation(confirmation))
            return Fail(app, requestId, ZOCHAIN_ERR_CONFIRMATION, true);
        json last{{"confirmation", Hex(exchange.pake->Confirmation())}, {"message", MSG_CLIENT_CONFIRMATION}};
        if (!Transmit(app, requestId, last))
            return Fail(app, requestId, ERR_TRANSMIT, false);
        return Conclude(app, requestId);
    }
    if (!exchange.pake->CheckPeerConfirmation(confirmation))
        return Fail(app, requestId, ZOCHAIN_ERR_CONFIRMATION, true);
    return Conclude(app, requestId);
}

ZochainGroupManager MakeTable() {
    ZochainGroupManager table{};
    table.registerCallbacks = RegisterCallbacks;
    table.unregisterCallbacks = UnregisterCallbacks;
    table.startBinding = StartBinding;
    table.processMessage = ProcessMessage;
    return table;
}

const ZochainGroupManager g_table = MakeTable();

} // namespace

extern "C" int32_t InitDeviceAuthService(void) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    g_running = true;
    return 0;
}

extern "C" const ZochainGroupManager* GetGmInstance(void) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (g_override)
        return g_override;
    return g_running ? &g_table : nullptr;
}

extern "C" void DestroyDeviceAuthService(void) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    g_running = false;
    g_apps.clear();
}

extern "C" void ZochainTestInjectExchange(const char* appId, const char* idA, const char* idB,
                                          const uint8_t* w, const uint8_t* scalar) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Injected values{idA ? idA : "", idB ? idB : "", Bytes(w, w + Spake2::SCALAR_SIZE),
                    Bytes(scalar, scalar + Spake2::SCALAR_SIZE)};
    g_injected[appId ? appId : ""].push_back(std::move(values));
}

extern "C" void ZochainTestOverrideGm(const ZochainGroupManager* table) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    g_override = table;
}
