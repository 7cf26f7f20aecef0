// Channel selection over the vendor facade. The country sets are fixed; nothing else is kept.
#include "ChannelSelect.h"

#include <algorithm>
#include <cstring>

#include "MachineType.h"
#include "WavecrestLog.h"
#include "platform/text.h"

namespace ChannelSelect {

using wavecrest_log::Log;

namespace {

constexpr int16_t Code(char a, char b) {
    return static_cast<int16_t>((a << 8) | b);
}

const std::vector<int16_t> ONLY_24G = {Code('L', 'I'), Code('M', 'U'), Code('O', 'M'), Code('R', 'S'),
                                       Code('A', 'Z')};
const std::vector<int16_t> EUROPEAN = {
    Code('A', 'T'), Code('B', 'E'), Code('B', 'G'), Code('H', 'R'), Code('C', 'Y'), Code('C', 'Z'),
    Code('D', 'K'), Code('E', 'E'), Code('F', 'I'), Code('F', 'R'), Code('D', 'E'), Code('G', 'R'),
    Code('H', 'U'), Code('I', 'E'), Code('I', 'T'), Code('L', 'V'), Code('L', 'T'), Code('L', 'U'),
    Code('M', 'T'), Code('N', 'L'), Code('P', 'L'), Code('P', 'T'), Code('R', 'O'), Code('S', 'K'),
    Code('S', 'I'), Code('E', 'S'), Code('S', 'E'), Code('G', 'B'), Code('A', 'L'), Code('I', 'S'),
    Code('B', 'A'), Code('M', 'E'), Code('M', 'K'), Code('N', 'O'), Code('C', 'H'), Code('C', 'O'),
    Code('Z', 'A'), Code('T', 'R')};

bool In(const std::vector<int16_t>& set, int16_t code) {
    return std::find(set.begin(), set.end(), code) != set.end();
}
bool IsCnOrUs(int16_t code) {
    return code == Code('C', 'N') || code == Code('U', 'S');
}

} // namespace

int SetAPFrequence(bool want5G) {
    Log(LOG_LEVEL_PROGRESS, L"SetAPFrequence === 1\n", L"ChannelSelect::SetAPFrequence");
    _GO_SUPPORTTED_CHANNELS supported;
    std::memset(&supported, 0, sizeof(supported));
    if (VivuzudUve::WifiAPI::GetInstance()->GetSupportedChannels(&supported) != 0) {
        supported.countryCode = 0;
        supported.count = 0;
    }
    SetApChannelWithoutFollow(supported, want5G);
    return 0;
}

void SetApChannelWithoutFollow(_GO_SUPPORTTED_CHANNELS& supported, bool want5G) {
    const wchar_t* function = L"ChannelSelect::SetApChannelWithoutFollow";
    Log(LOG_LEVEL_PROGRESS, L"just un follow channel, is5G: " + std::to_wstring(want5G ? 1 : 0), function);
    if (In(ONLY_24G, supported.countryCode)) {
        Log(LOG_LEVEL_PROGRESS, L"force set 2.4G", function);
        SetPrefer24GChannel(supported, {});
        return;
    }
    bool european = IsEuropeanCountries();
    if (!european && want5G) {
        Log(LOG_LEVEL_PROGRESS, L"5G not Ero", function);
        if (!IsCnOrUs(supported.countryCode))
            return; // the driver chooses
        Log(LOG_LEVEL_PROGRESS, L" wifi cc Is coru", function);
        std::wstring bios = ProductAdapt::MachineType::GetInstance().GetBIOSCountryCode();
        if (bios.empty()) {
            Log(LOG_LEVEL_PROGRESS, L"BIOS code is empty.", function);
            SetPrefer24GChannel(supported, {});
            return;
        }
        Log(LOG_LEVEL_PROGRESS, L"GetBIOSCC, tempwstr = " + bios, function);
        if (platform::EqualsNoCase(bios, L"CN") || platform::EqualsNoCase(bios, L"US")) {
            Log(LOG_LEVEL_PROGRESS, L"bios Is coru, SetPreferEro5GChannel.", function);
            SetPreferEurpean5GChannel(supported);
        } else {
            Log(LOG_LEVEL_PROGRESS, L"Is not coru, SetPrefer24GChannel.", function);
            SetPrefer24GChannel(supported, {});
        }
        return;
    }
    if (european && want5G && !IsIn5GBlackList()) {
        Log(LOG_LEVEL_PROGRESS, L"ero still setprefer 5G", function);
        SetPreferEurpean5GChannel(supported);
        return;
    }
    Log(LOG_LEVEL_PROGRESS, L"Ero, set 2.4G", function);
    SetPrefer24GChannel(supported, {});
}

void SetPrefer24GChannel(_GO_SUPPORTTED_CHANNELS& supported, const std::vector<int>& filter) {
    const wchar_t* function = L"ChannelSelect::SetPrefer24GChannel";
    _INTEL_GO_PREFERRED_CHANNEL preferred;
    std::memset(&preferred, 0, sizeof(preferred));
    preferred.band24.count = 1;
    preferred.band24.channels[0] = 1;
    Log(LOG_LEVEL_PROGRESS, L"GetSupportedChannels supportedChannels:" + std::to_wstring(supported.count),
        function);
    if (supported.count != 0) {
        int kept = 0;
        for (int i = 0; i < supported.count; ++i) {
            int channel = supported.channels[i];
            if (channel < 1 || channel > 11)
                continue;
            if (filter.empty()) {
                preferred.band24.channels[kept++] = static_cast<uint8_t>(channel);
                continue;
            }
            for (int wanted : filter)
                if (wanted == channel && kept < 255) {
                    preferred.band24.channels[kept++] = static_cast<uint8_t>(channel);
                    Log(LOG_LEVEL_PROGRESS, L"2.4G channel filter channelIndex:" + std::to_wstring(kept),
                        function);
                }
        }
        preferred.band24.count = static_cast<uint8_t>(kept);
        Log(LOG_LEVEL_PROGRESS, L"set 2.4G channel:channelArraySize:" + std::to_wstring(kept), function);
    }
    if (preferred.band24.count == 0) {
        Log(LOG_LEVEL_PROGRESS, L"no support channel return", function);
        return;
    }
    preferred.head = 1;
    preferred.band24.present = 1;
    preferred.band24.band = 0;
    SetApChannel(preferred, false);
    Log(LOG_LEVEL_PROGRESS, L"ok", function);
}

void SetPreferEurpean5GChannel(_GO_SUPPORTTED_CHANNELS& supported) {
    const wchar_t* function = L"ChannelSelect::SetPreferEurpean5GChannel";
    _INTEL_GO_PREFERRED_CHANNEL preferred;
    std::memset(&preferred, 0, sizeof(preferred));
    preferred.band5.count = 1;
    preferred.band5.channels[0] = 36;
    Log(LOG_LEVEL_PROGRESS,
        L"SetPreferEro5GChannel GetSupportedChannels resultsupportedChannels :" +
            std::to_wstring(supported.count),
        function);
    if (supported.count != 0) {
        int kept = 0;
        for (int i = 0; i < supported.count; ++i) {
            int channel = supported.channels[i];
            if (channel < 36 || channel > 165)
                continue;
            if (channel <= 48 && !IsCnOrUs(supported.countryCode)) {
                Log(LOG_LEVEL_PROGRESS, L"SetPreferEro5GChannel channel filter.", function);
                continue;
            }
            if (channel == 165) {
                Log(LOG_LEVEL_PROGRESS, L"Skip 165 channel:" + std::to_wstring(channel), function);
                continue;
            }
            preferred.band5.channels[kept++] = static_cast<uint8_t>(channel);
        }
        preferred.band5.count = static_cast<uint8_t>(kept);
        Log(LOG_LEVEL_PROGRESS, L"set 5G channel:channelArraySize = " + std::to_wstring(kept), function);
    }
    if (preferred.band5.count == 0) {
        Log(LOG_LEVEL_PROGRESS, L"SetPreferEro5GChannel no support channel return", function);
        return;
    }
    preferred.head = 1;
    preferred.band5.present = 1;
    preferred.band5.band = 1;
    SetApChannel(preferred, true);
    Log(LOG_LEVEL_PROGRESS, L"SetPreferEro5GChannel ok", function);
}

void SetApChannel(_INTEL_GO_PREFERRED_CHANNEL& preferred, bool is5G) {
    // A refused setting leaves the choice to the driver; the start goes on.
    VivuzudUve::WifiAPI::GetInstance()->SetPreferredChannelSettings(&preferred);
    Log(LOG_LEVEL_PROGRESS, L"setChannel is 5g: " + std::to_wstring(is5G ? 1 : 0),
        L"ChannelSelect::SetApChannel");
}

bool IsEuropeanCountries() {
    _GO_SUPPORTTED_CHANNELS supported;
    std::memset(&supported, 0, sizeof(supported));
    if (VivuzudUve::WifiAPI::GetInstance()->GetSupportedChannels(&supported) != 0)
        return false;
    return In(EUROPEAN, supported.countryCode);
}

bool IsIn5GBlackList() {
    Log(LOG_LEVEL_PROGRESS, L"LIST === IsIn5GBlackList:true", L"ChannelSelect::IsIn5GBlackList");
    return true;
}

void GetPCSupportChannelList(std::vector<int>& ch24, std::vector<int>& ch5, int& country) {
    _GO_SUPPORTTED_CHANNELS supported;
    std::memset(&supported, 0, sizeof(supported));
    if (VivuzudUve::WifiAPI::GetInstance()->GetSupportedChannels(&supported) != 0) {
        country = 0;
        return;
    }
    for (int i = 0; i < supported.count; ++i) {
        int channel = supported.channels[i];
        if (channel >= 36) {
            if (channel > 48 || IsCnOrUs(supported.countryCode))
                ch5.push_back(channel);
            else
                Log(LOG_LEVEL_PROGRESS, L"GetPCSupport channel filter",
                    L"ChannelSelect::GetPCSupportChannelList");
        } else if (channel >= 1 && channel <= 13) {
            ch24.push_back(channel);
        }
    }
    country = static_cast<uint16_t>(supported.countryCode);
}

std::string StrCatChannelArray(const std::vector<int>& channels) {
    std::string text;
    for (int channel : channels)
        text += std::to_string(channel) + ",";
    return text;
}

std::string StrCatChannelArray(const unsigned char* channels, int count) {
    std::string text;
    for (int i = 0; channels && i < count; ++i)
        text += std::to_string(channels[i]) + ",";
    return text;
}

} // namespace ChannelSelect
