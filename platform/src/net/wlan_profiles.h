// Inside the WLAN service: the machine's profiles (<machine>/wlan/profiles.json), checked as the
// service checks them and kept with their key protected for the machine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "minwindef.h"

namespace platform::wlan {

struct Profile {
    std::wstring name;
    std::string ssid; // bytes
    std::string connectionType;
    std::string authentication;
    std::string encryption;
    std::string key; // the passphrase or network key, in clear (only in memory)
    std::string xml; // UTF-8, the key protected
    bool user = false; // a per-user profile (WLAN_PROFILE_USER) rather than an all-user one
};

// Parses and checks a profile; 0 and the profile, or the WLAN reason code of the fault.
DWORD ParseProfile(const std::wstring& xml, Profile& out);
// The stored profiles in their order.
std::vector<Profile> Profiles();
std::optional<Profile> FindProfile(const std::wstring& name);
// Stores a profile; false (and nothing stored) when one of that name exists and overwrite is false.
bool StoreProfile(const Profile& profile, bool overwrite);
bool DeleteProfile(const std::wstring& name);
// The profile's XML as WlanGetProfile gives it: the key protected, or in clear when asked.
std::wstring ProfileXml(const Profile& profile, bool plaintextKey);

// The current connection's profile name, kept by the machine while its link lasts.
void SetConnectedProfile(const std::wstring& name, const std::string& ssid);
std::optional<std::wstring> ConnectedProfile(const std::string& ssid);

} // namespace platform::wlan
