// The OEM BIOS behind WMI's OemWMIMethod and OemWMIEvent; keeps its settings in <machine>/firmware.db.
//
// Readings come from the machine's "bios" facts. Settings live in the machine, as the flash keeps
// them, so every process of the PC sees them; the record of requests, refusals and scripted replies
// is this process's, for tests.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <sqlite3.h>

#include "oleauto.h"
#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/wmi.h"
#include "wmi/wmi_internal.h"
#include "platform/locking.h"

namespace platform::bios {
namespace {

using Json = nlohmann::json;
using Reply = std::vector<BYTE>;

// The room the BIOS answers into; the reply then takes as many bytes as the machine's BIOS gives.
constexpr size_t kAnswerRoom = 256;

struct State {
    std::vector<Request> requests;
    std::set<WORD> refused;
    std::map<WORD, Reply> replies;
};

locking::Mutex g_mutex;
std::map<std::filesystem::path, State> g_states GUARDED_BY(g_mutex);

State& Current() REQUIRES(g_mutex) {
    return g_states[Machine::Current().Root()];
}

Json BiosFacts() {
    Json facts = Machine::Current().Facts();
    return facts.contains("bios") && facts["bios"].is_object() ? facts["bios"] : Json::object();
}

int64_t Reading(const Json& bios, const char* name, size_t index, int64_t fallback) {
    if (bios.contains(name) && bios[name].is_array() && index < bios[name].size() &&
        bios[name][index].is_number())
        return bios[name][index].get<int64_t>();
    return fallback;
}

int64_t Value(const Json& bios, const char* name, int64_t fallback) {
    if (!bios.contains(name))
        return fallback;
    if (bios[name].is_boolean())
        return bios[name].get<bool>() ? 1 : 0;
    return bios[name].is_number() ? bios[name].get<int64_t>() : fallback;
}

void Le16(Reply& r, size_t at, uint64_t v) {
    r[at] = static_cast<BYTE>(v);
    r[at + 1] = static_cast<BYTE>(v >> 8);
}

void Be16(Reply& r, size_t at, uint64_t v) {
    r[at] = static_cast<BYTE>(v >> 8);
    r[at + 1] = static_cast<BYTE>(v);
}

void Be32(Reply& r, size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i)
        r[at + i] = static_cast<BYTE>(v >> (24 - 8 * i));
}

// The settings of the machine's BIOS: a setter's function code -> the argument bytes it was last
// given. Each change is one SQLite statement, so another process sees it whole or not at all.
class Settings {
  public:
    explicit Settings(std::filesystem::path file) : file_(std::move(file)) {}
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    ~Settings() {
        if (db_)
            sqlite3_close(db_);
    }

    // The stored argument byte of a setter, or fallback.
    BYTE Get(WORD setter, size_t index, BYTE fallback) {
        if (!Open())
            return fallback;
        sqlite3_stmt* stmt = nullptr;
        BYTE value = fallback;
        if (sqlite3_prepare_v2(db_, "SELECT args FROM settings WHERE setter = ?1", -1, &stmt, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_int(stmt, 1, setter);
            if (sqlite3_step(stmt) == SQLITE_ROW &&
                index < static_cast<size_t>(sqlite3_column_bytes(stmt, 0)))
                value = static_cast<const BYTE*>(sqlite3_column_blob(stmt, 0))[index];
        }
        sqlite3_finalize(stmt);
        return value;
    }

    bool Put(WORD setter, const std::vector<BYTE>& args) {
        if (!Open())
            return false;
        sqlite3_stmt* stmt = nullptr;
        bool ok = sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO settings(setter, args) VALUES (?1, ?2)", -1,
                                     &stmt, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_int(stmt, 1, setter);
            sqlite3_bind_blob(stmt, 2, args.data(), static_cast<int>(args.size()), SQLITE_TRANSIENT);
            ok = sqlite3_step(stmt) == SQLITE_DONE;
        }
        sqlite3_finalize(stmt);
        return ok;
    }

  private:
    // Opened on first use: most requests only read facts.
    bool Open() {
        if (db_)
            return true;
        if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
            return false;
        }
        sqlite3_busy_timeout(db_, 10000);
        if (sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS settings(setter INTEGER PRIMARY KEY, args BLOB)",
                         nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
            return false;
        }
        return true;
    }

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
};

// Answers one request in kAnswerRoom bytes; nullopt: the BIOS does not know the function.
std::optional<Reply> Answer(Settings& settings, const std::array<BYTE, 64>& q) {
    Reply r(kAnswerRoom, 0);
    WORD code = static_cast<WORD>(q[0] | (q[1] << 8));
    Json bios = BiosFacts();
    std::vector<BYTE> args(q.begin() + 2, q.end());
    // A setting the BIOS could not keep is reported as refused, never as done.
    auto store = [&] {
        if (!settings.Put(code, args))
            r[0] = 1;
    };
    auto sign = [&](int64_t v) {
        r[1] = v < 0 ? 1 : 0;
        return static_cast<uint64_t>(v < 0 ? -v : v);
    };
    switch (code) {
    case 0x0202: // sensor temperature
        r[2] = static_cast<BYTE>(sign(Reading(bios, "temperatures", q[2], 45)));
        return r;
    case 0x0902: // voltage or current
        Be16(r, 2, sign(Reading(bios, "voltages", q[2], 12000)));
        return r;
    case 0x0802: // fan speed
        Le16(r, 1, static_cast<uint64_t>(Reading(bios, "fans", q[2], 3600)));
        return r;
    case 0x0E03: // SoC power-control conditions
        if (q[2] > 10)
            return std::nullopt;
        r[1] = static_cast<BYTE>(Reading(bios, "socPower", q[2], 0));
        return r;
    case 0x1003:
    case 0x0704:
    case 0x1304:
    case 0x0F04:
    case 0x1104:
    case 0x1604:
    case 0x0106:
    case 0x1203:
    case 0x1106:
    case 0x0806:
    case 0x1C06:
    case 0x2306:
    case 0x1803:
        store();
        return r;
    case 0x1503: // smart charge mode
        if (q[2] == 0 || q[2] > 6)
            r[0] = 1;
        else
            store();
        return r;
    case 0x0604:
        r[1] = settings.Get(0x0704, 0, 1);
        return r;
    case 0x1204:
        r[2] = settings.Get(0x1304, 0, 0);
        return r;
    case 0x0E04:
        r[1] = settings.Get(0x0F04, 0, 0);
        return r;
    case 0x1004:
        r[1] = settings.Get(0x1104, 0, 0);
        return r;
    case 0x1303:
        r[1] = settings.Get(0x1203, 0, 0);
        return r;
    case 0x0706:
        r[1] = settings.Get(0x0806, 0, 0);
        return r;
    case 0x1B06:
        r[1] = settings.Get(0x1C06, 0, 0);
        return r;
    case 0x1206:
        r[1] = settings.Get(0x1106, 0, 0);
        r[2] = settings.Get(0x1106, 1, 0);
        return r;
    case 0x1603:
        r[1] = settings.Get(0x1503, 0, 0);
        r[2] = settings.Get(0x1503, 1, 0);
        r[3] = settings.Get(0x1503, 2, 0);
        r[4] = settings.Get(0x1503, 3, 0);
        return r;
    case 0x0105:
    case 0x0605: { // device switches, from setup or from memory
        std::string key = std::to_string(q[2]);
        if (!bios.contains("switches") || !bios["switches"].contains(key) ||
            !bios["switches"][key].is_number())
            return std::nullopt;
        r[1] = bios["switches"][key].get<BYTE>();
        return r;
    }
    case 0x1006:
        r[1] = static_cast<BYTE>(Value(bios, "osLocked", 0));
        return r;
    case 0x0206: // boot logo area
        r[1] = static_cast<BYTE>(Value(bios, "logoSizeIndex", 2));
        for (int i = 0; i < 4; ++i)
            r[2 + i] =
                static_cast<BYTE>(static_cast<uint64_t>(Value(bios, "logoAddress", 0xFEA00000)) >> (8 * i));
        return r;
    case 0x0E06:
        r[2] = static_cast<BYTE>(Value(bios, "pdFirmware", 0x21));
        return r;
    case 0x0D06:
    case 0x5A06:
        return r;
    case 0x1403:
        Le16(r, 1, static_cast<uint64_t>(Value(bios, "acDuration", 0)));
        return r;
    case 0x0602:
        r[1] = static_cast<BYTE>(Value(bios, "ambientLight", 0));
        return r;
    case 0x1703:
        Le16(r, 1, static_cast<uint64_t>(Value(bios, "prochotReason", 0)));
        return r;
    case 0x2206:
        r[1] = static_cast<BYTE>(Value(bios, "inPosition", 1));
        return r;
    case 0x1E06: // scaler firmware: byte 2 major, byte 1 minor
        r[2] = static_cast<BYTE>(Value(bios, "scalerMajor", 1));
        r[1] = static_cast<BYTE>(Value(bios, "scalerMinor", 0));
        return r;
    case 0x1306: // memory training data
        for (size_t i = 1; i < 108 && i < r.size(); ++i)
            r[i] = static_cast<BYTE>(i);
        return r;
    case 0x2506: // PD firmware of a port: LE16 5-6 major, byte 4 minor, byte 3 build
        Le16(r, 5, static_cast<uint64_t>(Reading(bios, "pdMajor", q[2], 1)));
        r[4] = static_cast<BYTE>(Reading(bios, "pdMinor", q[2], 0));
        r[3] = static_cast<BYTE>(Reading(bios, "pdBuild", q[2], 0));
        return r;
    case 0x2906:
        r[1] = static_cast<BYTE>(Value(bios, "camera", 1));
        return r;
    case 0x1806:
        store();
        r[1] = q[2];
        return r;
    default:
        break;
    }
    if (q[0] == 0x04 && q[1] >= 1 && q[1] <= 5) { // thermal statistics of one kind
        Be32(r, 1, 1000u * q[1]);
        Be32(r, 5, 2000u * q[1]);
        r[9] = q[1];
        Be32(r, 10, 3000u * q[1]);
        for (int i = 0; i < 8; ++i)
            Be16(r, 14 + 2 * i, 10u * q[1] + static_cast<unsigned>(i));
        return r;
    }
    if (q[0] == 0x02) { // cell battery voltage of a selector
        Le16(r, 1, static_cast<uint64_t>(Value(bios, "cellVoltage", 3800)));
        return r;
    }
    return std::nullopt;
}

// Reads the request from "u8Input" (at most 64 bytes) or "u64Input" (its 8 little-endian bytes).
bool ReadRequest(IWbemClassObject* in, std::array<BYTE, 64>& bytes, bool& viaU64) {
    bytes.fill(0);
    viaU64 = false;
    if (!in)
        return false;
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(in->Get(L"u8Input", 0, &v, nullptr, nullptr)) && v.vt == (VT_ARRAY | VT_UI1) && v.parray) {
        ULONG count = std::min<ULONG>(v.parray->rgsabound[0].cElements, 64);
        std::memcpy(bytes.data(), v.parray->pvData, count);
        VariantClear(&v);
        return true;
    }
    VariantClear(&v);
    uint64_t value = 0;
    if (platform::wmi::detail::GetUInt64(in, L"u64Input", value)) {
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<BYTE>(value >> (8 * i));
        viaU64 = true;
        return true;
    }
    return false;
}

HRESULT OemWmiFun(IWbemClassObject*, IWbemClassObject* in, IWbemClassObject* out) {
    std::array<BYTE, 64> request;
    bool viaU64;
    if (!ReadRequest(in, request, viaU64))
        return WBEM_E_INVALID_PARAMETER;
    size_t length = static_cast<size_t>(std::max<int64_t>(Value(BiosFacts(), "replyLength", 256), 1));
    Reply reply;
    {
        locking::MutexLock lock(g_mutex);
        State& s = Current();
        s.requests.push_back({request, viaU64});
        WORD code = static_cast<WORD>(request[0] | (request[1] << 8));
        if (s.refused.count(code)) {
            reply.assign(length, 0);
            reply[0] = 1;
        } else if (auto scripted = s.replies.find(code); scripted != s.replies.end()) {
            reply = scripted->second;
        } else {
            Settings settings(Machine::Current().Root() / "firmware.db");
            std::optional<Reply> answer = Answer(settings, request);
            if (answer) {
                reply = std::move(*answer);
            } else {
                reply.assign(kAnswerRoom, 0);
                reply[0] = 1;
            }
            // A reply shorter than the answer takes its first bytes; a longer one is zero-padded.
            reply.resize(length);
        }
    }
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(reply.size()));
    if (!psa)
        return WBEM_E_OUT_OF_MEMORY;
    std::memcpy(psa->pvData, reply.data(), reply.size());
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = psa;
    HRESULT hr = out->Put(L"u8Output", 0, &v, 0);
    VariantClear(&v);
    return hr;
}

} // namespace

std::vector<Request> Requests() {
    locking::MutexLock lock(g_mutex);
    return Current().requests;
}

void ClearRequests() {
    locking::MutexLock lock(g_mutex);
    Current().requests.clear();
}

void Refuse(WORD functionCode, bool refuse) {
    locking::MutexLock lock(g_mutex);
    if (refuse)
        Current().refused.insert(functionCode);
    else
        Current().refused.erase(functionCode);
}

void SetReply(WORD functionCode, std::vector<BYTE> reply, size_t length) {
    reply.resize(length, 0);
    locking::MutexLock lock(g_mutex);
    Current().replies[functionCode] = std::move(reply);
}

void ClearReplies() {
    locking::MutexLock lock(g_mutex);
    Current().replies.clear();
}

void InjectEvents(const std::vector<ULONG>& forces) {
    std::vector<Json> events;
    for (ULONG force : forces)
        events.push_back({{"InstanceName", "ACPI\\PNP0C14\\QRMI_0"}, {"Active", true}, {"Force", force}});
    platform::wmi::RaiseEvents(L"ROOT\\WMI", L"OemWMIEvent", events);
}

namespace detail {

void Contribute(const std::wstring& nameSpace, std::vector<platform::wmi::detail::ClassDef>& classes) {
    if (nameSpace != L"ROOT\\WMI")
        return;
    Json bios = BiosFacts();
    if (bios.contains("wmiMethod") && bios["wmiMethod"].is_boolean() && !bios["wmiMethod"].get<bool>())
        return;
    bool u64Only = bios.contains("input") && bios["input"] == "u64";
    Json instance = {{"InstanceName", "ACPI\\PNP0C14\\QRMI_0"}, {"Active", true}};

    platform::wmi::detail::ClassDef method;
    method.name = L"OemWMIMethod";
    method.key = L"InstanceName";
    method.properties = {{L"InstanceName", CIM_STRING}, {L"Active", CIM_BOOLEAN}};
    method.instances.push_back(instance);
    platform::wmi::detail::MethodDef fun;
    fun.name = L"OemWMIfun";
    if (u64Only)
        fun.in = {{L"u64Input", CIM_UINT64}};
    else
        fun.in = {{L"u8Input", CIM_UINT8 | CIM_FLAG_ARRAY}};
    fun.out = {{L"u8Output", CIM_UINT8 | CIM_FLAG_ARRAY}};
    fun.handler = OemWmiFun;
    method.methods.push_back(fun);
    classes.push_back(method);

    platform::wmi::detail::ClassDef event;
    event.name = L"OemWMIEvent";
    event.key = L"InstanceName";
    event.properties = {{L"InstanceName", CIM_STRING}, {L"Active", CIM_BOOLEAN}, {L"Force", CIM_UINT32}};
    classes.push_back(event);
}

} // namespace detail

} // namespace platform::bios
