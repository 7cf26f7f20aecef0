// What the application-side tests share: the machine's installed folder, the allow-list file written
// into it, the logger's lines, and the stand-in installer that tests serve as a download.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <openssl/sha.h>

#include "AppManager.h"
#include "https_test_server.h"
#include "machine_builder.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/testing.h"

namespace apps_test {

// The installed product's folder of the current machine (beside the host program).
inline std::wstring InstallDir() {
    return platform::Machine::Current().InstallDir();
}

inline void WriteAllowList(const platform::testing::ScopedMachine& m, const std::string& xml,
                           const std::wstring& folder = InstallDir()) {
    platform::testing::WriteBytes(m.Map(folder + L"\\config\\qr_pc_app_migration_config.xml"), xml);
}

inline bool Logged(const std::wstring& text, int level = -1) {
    for (const auto& line : platform::testing::Captured("logger"))
        if (line.text.find(text) != std::wstring::npos && (level < 0 || line.level == level))
            return true;
    return false;
}

inline size_t CountLogged(const std::wstring& text) {
    size_t n = 0;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        n += line.find(text) != std::wstring::npos ? 1 : 0;
    return n;
}

// The bytes of the stand-in installer program (FakeInstaller in the build's bin/). Saved under any name
// and started on a machine, it writes the uninstall entry named after its own file there and ends.
inline std::string FakeInstallerBytes() {
    std::string bytes = platform::testing::ReadBytes(platform::testing::BinDir() / "FakeInstaller");
    if (bytes.empty())
        throw std::runtime_error("the stand-in installer is missing from the build's bin/");
    return bytes;
}

inline std::string Sha256Hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

// The application server's description of an installer at origin + "/setup.exe" (any application).
inline platform::testing::ScriptedReply InstallerOffer(const std::string& installer,
                                                       const std::string& origin) {
    return platform::testing::ScriptedReply::Ok("{\"list\":[{\"sha256\":\"" + Sha256Hex(installer) +
                                                "\",\"size\":" + std::to_string(installer.size()) +
                                                ",\"downurl\":\"" + origin + "/setup.exe\"}]}");
}

// This PC's download status of each application, by name.
inline std::map<std::u16string, int32_t> StatusesByName() {
    auto snapshot = AppManager::GetInstance()->GetAppStatusList();
    std::map<std::u16string, int32_t> out;
    for (size_t i = 0; i < snapshot.records.size(); ++i)
        out[*snapshot.names[i]] = snapshot.records[i].downLoadStatus;
    return out;
}

// Polls until the condition holds; false when it never did. The bound only keeps a failing test from
// hanging; nothing is measured.
inline bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 12000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace apps_test
