// The settings exchange's reads of what the other PC sends. The input's first byte picks the side:
// even, the new PC's side reading the need flag, the file map, the setting files and the settings
// XML; odd, the old PC's side reading the new PC's result. The rest is a stream of frames (16-bit
// type, 32-bit length, little-endian, then the payload) that the registered receive function hands
// out. Whatever the frames say, every path that reaches a setting (and so every file the new PC
// writes) lies in the new PC's dated folder under Pictures, the new PC answers with a text result,
// and the old PC's settings keep result types.
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PrefsyncExports.h"
#include "shlobj.h"

namespace {

constexpr const char* NAME = "settings_exchange";

const uint8_t* g_data = nullptr;
size_t g_left = 0;

int Recv(unsigned short type, char** data, unsigned long long& length) {
    if (g_left < 6)
        return 1;
    uint16_t frameType = static_cast<uint16_t>(g_data[0] | g_data[1] << 8);
    uint32_t size = static_cast<uint32_t>(g_data[2] | g_data[3] << 8 | g_data[4] << 16 |
                                          static_cast<uint32_t>(g_data[5]) << 24);
    g_data += 6;
    g_left -= 6;
    if (size > g_left)
        return 1; // the link ends inside the frame: nothing of it is handed out
    const uint8_t* payload = g_data;
    g_data += size;
    g_left -= size;
    if (frameType != type)
        return -1;
    *data = new char[size];
    std::memcpy(*data, payload, size);
    length = size;
    return 0;
}

int Send(unsigned short type, const char* data, unsigned int length) {
    fuzz::Check(type == SETTING_TRANSFER_RESULT, NAME, "the new PC sent something other than its result");
    fuzz::Check(length > 0 && data[length - 1] == '\0', NAME, "a result without its NUL");
    return 0;
}

std::wstring Pictures() {
    PWSTR path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Pictures, 0, nullptr, &path)) && path)
        out = path;
    CoTaskMemFree(path);
    return out;
}

// <Pictures>\Relocra<14 digits>\<setting>\<plain name>
void CheckInside(const std::wstring& pictures, const std::wstring& setting, const std::wstring& path) {
    std::wstring prefix = pictures + L"\\Relocra";
    fuzz::Check(path.compare(0, prefix.size(), prefix) == 0, NAME,
                "a received file outside Pictures\\Relocra");
    std::wstring rest = path.substr(prefix.size());
    fuzz::Check(rest.size() > 15 && rest[14] == L'\\', NAME, "a dated folder that is not 14 digits");
    for (size_t i = 0; i < 14; ++i)
        fuzz::Check(std::iswdigit(rest[i]) != 0, NAME, "a dated folder that is not 14 digits");
    rest = rest.substr(15);
    fuzz::Check(rest.compare(0, setting.size() + 1, setting + L"\\") == 0, NAME,
                "a file outside its setting's folder");
    std::wstring name = rest.substr(setting.size() + 1);
    fuzz::Check(!name.empty() && name != L"." && name != L".." &&
                    name.find_first_of(L"\\/:") == std::wstring::npos,
                NAME, "a received file name that is not a plain name");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size < 1)
        return 0;
    auto& service = SettingsService::Prefsync::GetInstance();
    g_data = data + 1;
    g_left = size - 1;
    if (data[0] % 2 == 0) {
        auto& server = SettingTransferServer::GetInstance();
        server.recvTlv = &Recv;
        server.sendTlv = &Send;
        server.reAcceptSocketSync = nullptr;
        server.RecvSetting();
        std::wstring pictures = Pictures();
        static const std::vector<std::wstring> known = {L"wallpaper", L"mouse", L"keyboard", L"power_plan",
                                                        L"wlan_settings"};
        for (const auto& [setting, paths] : service.settingFilesMap) {
            fuzz::Check(std::find(known.begin(), known.end(), setting) != known.end(), NAME,
                        "files kept for a setting that does not exist");
            for (const auto& path : paths)
                CheckInside(pictures, setting, path);
        }
        for (const auto& [name, setting] : service.selectedSettings)
            fuzz::Check(std::find(known.begin(), known.end(), name) != known.end(), NAME,
                        "a setting applied that does not exist");
        service.Forget();
    } else {
        if (service.selectedSettings.empty())
            service.GetSystemSettings({L"mouse", L"keyboard"});
        service.SetAllResultType(1);
        auto& client = SettingTransferClient::GetInstance();
        client.recvTlv = &Recv;
        int r = client.RecvSettingTransferResult();
        fuzz::Check(r == 0 || r == 1, NAME, "a result outside 0 and 1");
        for (const auto& [name, type] : service.GetSettingResults())
            fuzz::Check(type >= 1 && type <= 5, NAME, "a result type outside the settings' results");
    }
    return 0;
}
