#include "KVASoftShelf.h"

#include <string>

#include <gtest/gtest.h>

#include "DERegistry.h"
#include "IdentityTestSupport.h"
#include "QrProcessHelper.h"
#include "sysinfo_version.h"
#include "windows.h"
#include "child_process.h"

using identity_test::CountDebugLines;
using identity_test::HasDebugLine;
using identity_test::ReloadIdentity;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

const wchar_t* kViReo64 = L"HKLM\\SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\vireo";
const wchar_t* kViReo32 = L"HKLM\\SOFTWARE\\QUARION\\Vireo5.0\\Composites\\vireo";

TEST(SoftShelfEnvironment, TheFrameworkChecksAndTheirLines) {
    struct Case {
        const char* name;
        bool win64;
        const wchar_t* key;  // given "InstallPath"
        const wchar_t* file; // created
        bool (*check)();
        const wchar_t* line; // null: false without a line
    } cases[] = {
        {"64-bit key", true, kViReo64, nullptr, &KVASoftShelf::CheckViReo, L"CheckViReo 1 \r\n"},
        {"32-bit key", false, kViReo32, nullptr, &KVASoftShelf::CheckViReo, L"CheckViReo 2 \r\n"},
        // Only the running system's column is consulted.
        {"other column", true, kViReo32, nullptr, &KVASoftShelf::CheckViReo, nullptr},
        {"program file", true, nullptr, L"C:\\Program Files (x86)\\Vireo5.0\\Composites\\Vireo\\Vireo5.exe",
         &KVASoftShelf::CheckViReo, L"CheckViReo 3 \r\n"},
        {"Kestra key", true, L"HKLM\\SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\Kestra", nullptr,
         &KVASoftShelf::CheckKesTra, L"CheckKesTra 1 \r\n"},
        {"Kestra file", true, nullptr,
         L"C:\\Program Files (x86)\\Vireo5.0\\Composites\\Kestra\\Kestragent.exe", &KVASoftShelf::CheckKesTra,
         L"CheckKesTra 3 \r\n"},
        {"service key", false, L"HKLM\\SOFTWARE\\QUARION\\Vireo5.0\\Composites\\Framework", nullptr,
         &KVASoftShelf::CheckViReoService, L"CheckViReoService 2 \r\n"},
        {"service file", true, nullptr, L"C:\\Program Files (x86)\\Vireo5.0\\ViReoService.exe",
         &KVASoftShelf::CheckViReoService, L"CheckViReoService 3 \r\n"},
        {"client 64", true, nullptr, L"C:\\Windows\\SysWOW64\\wdkhost.dll", &KVASoftShelf::CheckAcc,
         L"CheckAcc 1 \r\n"},
        {"client 32", false, nullptr, L"C:\\Windows\\System32\\wdkhost.dll", &KVASoftShelf::CheckAcc,
         L"CheckAcc 2 \r\n"},
        {"client 32 on 64", true, nullptr, L"C:\\Windows\\System32\\wdkhost.dll", &KVASoftShelf::CheckAcc,
         nullptr},
        {"nothing", true, nullptr, nullptr, &KVASoftShelf::CheckViReoService, nullptr},
    };
    for (const Case& c : cases) {
        MachineBuilder builder;
        builder.Fact("/os/is64Bit", c.win64);
        if (c.key)
            builder.RegString(c.key, L"InstallPath", L"C:\\Vireo");
        ScopedMachine m(builder);
        if (c.file)
            WriteBytes(m.Map(c.file), "MZ");
        platform::testing::ClearCaptured("debug");
        EXPECT_EQ(c.check(), c.line != nullptr) << c.name;
        if (c.line)
            EXPECT_TRUE(HasDebugLine(c.line)) << c.name;
        else
            EXPECT_TRUE(platform::testing::CapturedTexts("debug").empty()) << c.name;
    }
}

TEST(SoftShelfEnvironment, RunningProcessesAndServicesCountToo) {
    struct Case {
        const char* name;
        nlohmann::json processes, services;
        bool (*check)();
        const wchar_t* line; // null: false without a line
    } cases[] = {
        {"Vireo process",
         {{{"pid", 900}, {"name", "Vireo5.exe"}}},
         {},
         &KVASoftShelf::CheckViReo,
         L"CheckViReo 4 \r\n"},
        {"process name in other case",
         {{{"pid", 900}, {"name", "vireo5.exe"}}},
         {},
         &KVASoftShelf::CheckViReo,
         nullptr},
        {"Kestra process",
         {{{"pid", 904}, {"name", "Kestragent.exe"}}},
         {},
         &KVASoftShelf::CheckKesTra,
         L"CheckKesTra 4 \r\n"},
        {"service process",
         {{{"pid", 908}, {"name", "ViReoService.exe"}}},
         {},
         &KVASoftShelf::CheckViReoService,
         L"CheckViReoService 4 \r\n"},
        {"service running",
         {},
         {{{"name", "Vireo Framework Service"}, {"state", "running"}}},
         &KVASoftShelf::CheckViReoService,
         L"CheckViReoService 5 \r\n"},
        {"service stopped",
         {},
         {{{"name", "Vireo Framework Service"}, {"state", "stopped"}}},
         &KVASoftShelf::CheckViReoService,
         nullptr},
        {"client service running",
         {},
         {{{"name", "MessageManagerService"}, {"state", "running"}}},
         &KVASoftShelf::CheckAcc,
         L"CheckAcc 3 \r\n"},
    };
    for (const Case& c : cases) {
        ScopedMachine m(MachineBuilder()
                            .Fact("/processes", c.processes.is_null() ? nlohmann::json::array() : c.processes)
                            .Fact("/services", c.services.is_null() ? nlohmann::json::array() : c.services));
        platform::testing::ClearCaptured("debug");
        EXPECT_EQ(c.check(), c.line != nullptr) << c.name;
        if (c.line)
            EXPECT_TRUE(HasDebugLine(c.line)) << c.name;
        else
            EXPECT_TRUE(platform::testing::CapturedTexts("debug").empty()) << c.name;
    }
    ScopedMachine m(MachineBuilder().Fact(
        "/services", nlohmann::json::array({{{"name", "Spooler"}, {"state", "running"}}})));
    EXPECT_TRUE(KVASoftShelf::IsServiceRunning(L"spooler"));
    EXPECT_FALSE(KVASoftShelf::IsServiceRunning(L"Missing"));
    platform::testing::FailNext("OpenSCManagerW", ERROR_ACCESS_DENIED);
    platform::testing::ClearCaptured("debug");
    EXPECT_FALSE(KVASoftShelf::IsServiceRunning(L"Spooler"));
    EXPECT_TRUE(HasDebugLine(L"IsServiceRunning getlasterror 5"));
}

TEST(SoftShelfEnvironment, AnElevatedProcessReadsTheBiosAndMirrorsWhatItRead) {
    const std::wstring mirror = L"\\SOFTWARE\\Quarion\\Orvane\\ZoShare";
    {
        // A BIOS without the switch: -1, and the mirror stays unwritten.
        ScopedMachine m(MachineBuilder().Fact("/elevated", true));
        ASSERT_TRUE(KVASoftShelf::IsAdminAccessProcess());
        EXPECT_EQ(KVASoftShelf::GetQRShareSupportProperty(), -1);
        DE::Registry registry;
        registry.SetRootKey(HKEY_USERS);
        EXPECT_FALSE(registry.KeyExists(QRPROCESS::HELPER::GetActiveSessionUserSid() + mirror));
    }
    // The next call reads again; this BIOS answers, and the answer is mirrored.
    ScopedMachine m(
        MachineBuilder().Fact("/elevated", true).Fact("/bios/switches", nlohmann::json{{"66", 1}}));
    platform::testing::ClearCaptured("debug");
    EXPECT_EQ(KVASoftShelf::GetQRShareSupportProperty(), 1);
    EXPECT_TRUE(
        HasDebugLine(L"Read Bios QrShare Success itemSetting=1(KVASoftShelf::GetQRShareSupportProperty)\n"));
    int stored = -1;
    EXPECT_TRUE(DE::Registry::GetValue(HKEY_USERS, QRPROCESS::HELPER::GetActiveSessionUserSid() + mirror,
                                       L"QrshareBiosItemSettingValue", stored, KEY_ALL_ACCESS));
    EXPECT_EQ(stored, 1);
}

// The cases marked to run in a process of their own count on being the first of their process to
// ask: the IT answer and the machine's class are computed once per process.
TEST_IN_A_PROCESS_OF_ITS_OWN(SoftShelfEnvironment, TheITAnswerIsKeptForTheProcess) {
    {
        ScopedMachine m(MachineBuilder().RegString(kViReo64, L"InstallPath", L"C:\\Vireo"));
        EXPECT_TRUE(JudgeITVersion());
        EXPECT_TRUE(KVASoftShelf::IsITVersion());
        EXPECT_FALSE(KVASoftShelf::GetInstance()->IsSupportAICustomerService());
    }
    ScopedMachine plain;
    EXPECT_FALSE(KVASoftShelf::CheckViReo());
    EXPECT_TRUE(KVASoftShelf::IsITVersion());
    EXPECT_TRUE(JudgeITVersion());
}

TEST(SoftShelfEnvironment, TheShareSettingOfAnUnelevatedProcessIsTheMirror) {
    ASSERT_FALSE(KVASoftShelf::IsAdminAccessProcess());
    {
        ScopedMachine m;
        EXPECT_EQ(KVASoftShelf::GetQRShareSupportProperty(), 1);
        EXPECT_EQ(CountDebugLines(L"GetValue ret="), 0); // no key, no line
    }
    ScopedMachine m(MachineBuilder().RegDword(L"HKCU\\SOFTWARE\\Quarion\\Orvane\\ZoShare",
                                              L"QrshareBiosItemSettingValue", 0));
    platform::testing::ClearCaptured("debug");
    EXPECT_EQ(KVASoftShelf::GetQRShareSupportProperty(), 0);
    EXPECT_TRUE(HasDebugLine(L"GetValue ret=1(KVASoftShelf::ReadQRShareSupportProperty)\n"));
}

TEST(SoftShelfEnvironment, TheShareFamilyAndActiveNfc) {
    const wchar_t* nfc = L"HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\NTAG0001";
    const wchar_t* nfc2 = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\PnpLockdownFiles\\"
                          L"%SystemRoot%/System32/drivers/QUARIONKB.sys";
    struct Case {
        const char* name;
        bool auric;
        const wchar_t* nfcKey;
        FileInfo::QuarionShareName family;
    } cases[] = {
        {"auric without NFC", true, nullptr, FileInfo::AuricBrightway},
        {"auric with NFC", true, nfc, FileInfo::QuarionShare},
        {"auric with the driver's NFC key", true, nfc2, FileInfo::QuarionShare},
        {"maker's brand", false, nullptr, FileInfo::QuarionShare},
    };
    for (const Case& c : cases) {
        MachineBuilder builder;
        builder.Fact("/smbios/auric", c.auric);
        if (c.nfcKey)
            builder.RegKey(c.nfcKey);
        ScopedMachine m(builder);
        platform::testing::ClearCaptured("debug");
        EXPECT_EQ(KVASoftShelf::GetQuarionShareName(), c.family) << c.name;
        EXPECT_EQ(KVASoftShelf::IsSupportActiveNFC(), c.nfcKey != nullptr) << c.name;
        EXPECT_EQ(
            HasDebugLine(L"Auric but not support actice NFC, name=1(KVASoftShelf::GetQuarionShareName)\n"),
            c.family == FileInfo::AuricBrightway)
            << c.name;
    }
    ScopedMachine none(MachineBuilder().WithoutSmBios());
    EXPECT_EQ(KVASoftShelf::GetQuarionShareName(), FileInfo::QuarionShare);
    EXPECT_TRUE(HasDebugLine(L"get smBiosHelper failed(KVASoftShelf::GetQuarionShareName)\n"));
}

TEST(SoftShelfMachineClass, TheAccountFeatureIsExactlyOne) {
    struct Case {
        const wchar_t* value; // null: absent
        bool supported;
    } cases[] = {{L"1", true}, {L"01", false}, {L"1 ", false}, {L"0", false}, {L"", false}, {nullptr, false}};
    for (const Case& c : cases) {
        MachineBuilder builder;
        if (c.value)
            builder.RegString(L"HKLM\\SOFTWARE\\Orvane\\Account", L"IsSupportAccount", c.value);
        ScopedMachine m(builder);
        EXPECT_EQ(KVASoftShelf::GetInstance()->IsSupportAccountFeatrue(), c.supported)
            << (c.value ? c.value : L"(absent)");
    }
    ScopedMachine m(MachineBuilder().RegDword(L"HKLM\\SOFTWARE\\Orvane\\Account", L"IsSupportAccount", 1));
    EXPECT_FALSE(KVASoftShelf::GetInstance()->IsSupportAccountFeatrue());
}

TEST_IN_A_PROCESS_OF_ITS_OWN(SoftShelfMachineClass, WhiteLogoMachines) {
    {
        ScopedMachine none(MachineBuilder().WithoutSmBios());
        EXPECT_TRUE(JudgeIsWhiteLogoMachineType());
    }
    // A model the machine type does not know is never a white-logo machine.
    ScopedMachine unknown(MachineBuilder().SmBios("manufacturer", L"Contoso"));
    ReloadIdentity();
    EXPECT_FALSE(JudgeIsWhiteLogoMachineType());
    EXPECT_FALSE(KVASoftShelf::GetInstance()->IsShopeModle());
}

TEST(SoftShelfMachineClass, WhiteLogoMachinesOfKnownModels) {
    struct Case {
        const wchar_t* manufacturer;
        bool whiteLogo;
    } cases[] = {{L"Contoso", true}, {L"", true}, {L"QUARION", false}, {L"quarion Technologies", false}};
    for (const Case& c : cases) {
        ScopedMachine m(identity_test::MachineOfProduct(L"Alder").SmBios("manufacturer", c.manufacturer));
        ReloadIdentity();
        REQUIRE_MODEL("Alder");
        EXPECT_EQ(KVASoftShelf::GetInstance()->IsWhiteLogoMachineType(), c.whiteLogo)
            << std::wstring(c.manufacturer);
    }
}

TEST(SoftShelfEnvironment, TheWindowsProductType) {
    struct Case {
        const char* edition;
        DWORD type;
    } cases[] = {
        {"Professional", PRODUCT_PROFESSIONAL}, {"Core", PRODUCT_CORE}, {"Enterprise", PRODUCT_ENTERPRISE}};
    for (const Case& c : cases) {
        ScopedMachine m(MachineBuilder().Fact("/os/editionId", c.edition));
        DWORD type = 0;
        EXPECT_TRUE(GetWindowsProductInfo(type));
        EXPECT_EQ(type, c.type) << c.edition;
    }
    ScopedMachine m;
    platform::testing::FailNext("GetVersionExW", ERROR_INVALID_PARAMETER);
    DWORD type = 7;
    EXPECT_FALSE(GetWindowsProductInfo(type));
    EXPECT_EQ(type, 7u);
}

} // namespace
