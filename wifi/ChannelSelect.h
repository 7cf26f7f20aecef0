// Channel selection: which band and channels the hosted network should prefer, from the driver's
// country (and, for 5 GHz, the BIOS country), and the PC's supported channels split by band.
#pragma once

#include <string>
#include <vector>

#include "Wavecrest_export.h"
#include "WifiAPI.h"

namespace ChannelSelect {

// Tells the driver the preferred band and channels of the next hosted network. Always 0.
WAVECREST_EXPORT int SetAPFrequence(bool want5G);
WAVECREST_EXPORT bool IsEuropeanCountries();
// Appends the supported channels to ch24 (1 to 13) and ch5 (36 and up; 36 to 48 only in CN and US);
// country is the driver's code, 0 when the driver does not answer.
WAVECREST_EXPORT void GetPCSupportChannelList(std::vector<int>& ch24, std::vector<int>& ch5, int& country);

void SetApChannelWithoutFollow(_GO_SUPPORTTED_CHANNELS& supported, bool want5G);
void SetPrefer24GChannel(_GO_SUPPORTTED_CHANNELS& supported, const std::vector<int>& filter);
void SetPreferEurpean5GChannel(_GO_SUPPORTTED_CHANNELS& supported);
void SetApChannel(_INTEL_GO_PREFERRED_CHANNEL& preferred, bool is5G);
bool IsIn5GBlackList();
// Each channel as a decimal number followed by a comma ("1,6,11,"); empty for no channels.
WAVECREST_EXPORT std::string StrCatChannelArray(const std::vector<int>& channels);
WAVECREST_EXPORT std::string StrCatChannelArray(const unsigned char* channels, int count);

} // namespace ChannelSelect
