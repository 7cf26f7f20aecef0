#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "AppsTestSupport.h"
#include "UpdatePackage.h"
#include "code_signing.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform/launcher.h"
#include "winbase_files.h"
#include "winerror.h"

namespace update_package_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const std::string kMaker = "Quarion Technologies Co., Ltd.";
const std::string kMakerDevices = "Quarion Device Co., Ltd.";
const std::wstring kFolder = L"C:\\ProgramData\\Vaved\\Relocra\\Update";
const std::wstring kPackage = kFolder + L"\\RelocraUpdate.zip";

struct Entry {
    std::string name;
    std::string content;
};

void MakeZip(const std::filesystem::path& file, const std::vector<Entry>& entries) {
    std::filesystem::create_directories(file.parent_path());
    zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const auto& e : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(
            zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6),
            ZIP_OK);
        if (!e.content.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, e.content.data(), static_cast<unsigned>(e.content.size())),
                      ZIP_OK);
        }
        zipCloseFileInZip(zip);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::string Signed(const std::string& bytes, const std::string& commonName,
                   const std::string& organisation = "") {
    return platform::testing::EmbedSignature(bytes,
                                             platform::testing::CodeSigner(commonName, organisation, "CN"));
}

} // namespace

class UpdatePackageTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::testing::ClearCaptured("logger"); }
    std::filesystem::path Package() const { return m_.Map(kPackage); }
    // The installer the last accepted package was unpacked to, by its Linux path.
    std::filesystem::path Unpacked() const {
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_.Map(kFolder)))
            if (e.path().filename() == "setup.exe")
                return e.path();
        return {};
    }
    ScopedMachine m_{MachineBuilder()};
};

TEST(CompareVersion, FieldsCompareAsNumbersAndSuffixesDecideTies) {
    struct Case {
        const wchar_t* lhs;
        const wchar_t* rhs;
        int result;
    } cases[] = {
        {L"1.2.10", L"1.2.9", 1},
        {L"1.2.9", L"1.2.10", -1},
        {L"1.2", L"1.2.0", 0}, // different field counts count as equal
        {L"1.0(SP1)", L"1.0", 1},
        {L"1.0", L"1.0(SP1)", -1},
        {L"2.0(beta)", L"2.0(alpha)", 1},
        {L"2.0(beta)", L"2.0(BETA)", 0},
        {L"V10", L"V9", 1},
        {L"10a", L"10b", 0},
        {L"1.0.123456789012", L"1.0.99", 1}, // longer than 32 bits, still a number
        {L"1.0.99", L"1.0.123456789012", -1},
        {L"1.0.123456789012", L"1.0.0123456789012", 0},
        {L"1.0.99999999999999999999999", L"1.0.99999999999999999999998", 1},
        {L"1.a", L"1.b", -1},
        {L"1..2", L"1.2", 0},
        {L"3.0.1", L"3.0.1", 0},
        {L"", L"1", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareVersion(c.lhs, c.rhs), c.result)
            << platform::WideToUtf8(c.lhs) << " vs " << platform::WideToUtf8(c.rhs);
    const wchar_t* same = L"9.9";
    EXPECT_EQ(CompareVersion(same, same), 0);
}

TEST(CompareVersion, LogsBothTextsAndTheResult) {
    ScopedMachine m;
    platform::testing::ClearCaptured("logger");
    CompareVersion(L"1.2.10", L"1.2.9");
    EXPECT_TRUE(
        apps_test::Logged(L"[CARGO_LINE] CompareVersion: compare 1.2.10 with 1.2.9 (CompareVersion)", 3));
    EXPECT_TRUE(apps_test::Logged(L"[CARGO_LINE] Compare result is: 1 (CompareVersion)", 3));
}

TEST_F(UpdatePackageTest, AMakerSignedInstallerIsAcceptedAndStartedWithItsQuotedPath) {
    EXPECT_EQ(InstallUpdatePackage(), -1); // nothing unpacked yet
    EXPECT_TRUE(apps_test::Logged(L"entryFilePath is empty.", 3));
    MakeZip(Package(), {{"readme.txt", "notes"},
                        {"bin/", ""},
                        {"bin/Relocra Setup.exe", Signed("installer", kMaker, kMaker)}});
    ASSERT_TRUE(UnzipFileAndCheckSignature(kPackage.c_str()));
    EXPECT_TRUE(std::filesystem::exists(Package())); // an accepted package stays
    EXPECT_TRUE(apps_test::Logged(L"Find: 2 numbers files", 3));

    ASSERT_EQ(InstallUpdatePackage(), 0);
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), 1u);
    const auto& start = launches[0];
    EXPECT_EQ(start.api, "CreateProcessA");
    // Unpacked into a folder of its own beside the package.
    std::wstring path = start.application;
    ASSERT_EQ(path.rfind(kFolder + L"\\", 0), 0u) << platform::WideToUtf8(path);
    std::wstring rest = path.substr(kFolder.size() + 1);
    EXPECT_EQ(rest.substr(rest.find(L'\\')), L"\\bin\\Relocra Setup.exe");
    EXPECT_EQ(start.commandLine, L"\"" + path + L"\" -ParaStart=1");
    EXPECT_EQ(start.showWindow, 5); // SW_SHOW

    // The second company name is the maker's too.
    MakeZip(m_.Map(kFolder + L"\\second.zip"), {{"setup.exe", Signed("installer 2", kMakerDevices)}});
    EXPECT_TRUE(UnzipFileAndCheckSignature((kFolder + L"\\second.zip").c_str()));
    EXPECT_EQ(InstallUpdatePackage(), 0);
}

TEST_F(UpdatePackageTest, AnyOtherSignatureIsRefusedAndLeavesNothingToStart) {
    std::string patched = Signed("installer", kMaker);
    patched[0] = 'X';
    struct Case {
        const char* what;
        std::string installer;
    } cases[] = {
        {"unsigned", "installer"},
        {"changed after signing", patched},
        {"another publisher", Signed("installer", "Other Software Ltd.")},
        {"a name that contains the maker's", Signed("installer", kMaker + " Reseller")},
        {"the maker only as organisation", Signed("installer", "Someone", kMaker)},
        {"a CA the machine does not trust",
         platform::testing::EmbedSignature("installer", platform::testing::UntrustedCodeSigner(kMaker))},
    };
    for (const auto& c : cases) {
        // An accepted package first, so that a refusal must also void what it left.
        MakeZip(m_.Map(kFolder + L"\\good.zip"), {{"setup.exe", Signed("good", kMaker)}});
        ASSERT_TRUE(UnzipFileAndCheckSignature((kFolder + L"\\good.zip").c_str())) << c.what;
        std::filesystem::remove(Package());
        MakeZip(Package(), {{"setup.exe", c.installer}});
        EXPECT_FALSE(UnzipFileAndCheckSignature(kPackage.c_str())) << c.what;
        EXPECT_EQ(InstallUpdatePackage(), -1) << c.what;
        EXPECT_TRUE(std::filesystem::exists(Package())) << c.what; // left for a look
    }
    EXPECT_TRUE(platform::RecordedLaunches().empty());
}

TEST_F(UpdatePackageTest, APackageWithoutAnInstallerIsDeletedAndOneBesideItIsNeverChosen) {
    // A signed installer that was already in the folder must not stand in for the package's.
    platform::testing::WriteBytes(m_.Map(kFolder + L"\\old.exe"), Signed("old installer", kMaker));
    MakeZip(Package(), {{"readme.txt", "notes"}, {"data/", ""}, {"data/setup.ex", "not an exe"}});
    EXPECT_FALSE(UnzipFileAndCheckSignature(kPackage.c_str()));
    EXPECT_FALSE(std::filesystem::exists(Package()));
    EXPECT_TRUE(apps_test::Logged(L"GetFileByType failed !!! format is exe", 4));
    EXPECT_TRUE(apps_test::Logged(L"UnZipAndFindEntryFileByType failed.", 4));
    EXPECT_TRUE(apps_test::Logged(L"UnZip file error.", 4));
    EXPECT_EQ(InstallUpdatePackage(), -1);

    // With an unsigned installer of its own, the signed one beside it does not help either.
    MakeZip(Package(), {{"Setup.EXE", "unsigned"}});
    EXPECT_FALSE(UnzipFileAndCheckSignature(kPackage.c_str()));
    EXPECT_EQ(InstallUpdatePackage(), -1);
    EXPECT_TRUE(platform::RecordedLaunches().empty());
}

TEST_F(UpdatePackageTest, AnEntryLeavingItsFolderIsRefused) {
    MakeZip(Package(),
            {{"../../evil.exe", Signed("evil", kMaker)}, {"setup.exe", Signed("installer", kMaker)}});
    EXPECT_FALSE(UnzipFileAndCheckSignature(kPackage.c_str()));
    EXPECT_TRUE(apps_test::Logged(L"UnCompress failed !!!", 4));
    EXPECT_FALSE(std::filesystem::exists(m_.Map(L"C:\\ProgramData\\Vaved\\evil.exe")));
    EXPECT_FALSE(std::filesystem::exists(m_.Map(L"C:\\ProgramData\\Vaved\\Relocra\\evil.exe")));
    EXPECT_FALSE(std::filesystem::exists(Package()));
    EXPECT_EQ(InstallUpdatePackage(), -1);
    EXPECT_FALSE(UnzipFileAndCheckSignature(L"C:\\ProgramData\\Vaved\\Relocra\\Update\\missing.zip"));
    EXPECT_FALSE(UnzipFileAndCheckSignature(nullptr));
}

// The installer whose signature was checked is the one that starts: from the check until its start it
// cannot be written, replaced, renamed or deleted; once started it is let go.
TEST_F(UpdatePackageTest, TheCheckedInstallerCannotBeSwappedBeforeItStarts) {
    const std::string good = Signed("installer", kMaker);
    MakeZip(Package(), {{"setup.exe", good}});
    ASSERT_TRUE(UnzipFileAndCheckSignature(kPackage.c_str()));
    const std::filesystem::path unpacked = Unpacked();
    ASSERT_FALSE(unpacked.empty());
    const std::wstring entry =
        kFolder + L"\\" + platform::Utf8ToWide(unpacked.lexically_relative(m_.Map(kFolder)).string());
    std::wstring windowsEntry = entry;
    std::replace(windowsEntry.begin(), windowsEntry.end(), L'/', L'\\');
    const std::wstring other = kFolder + L"\\other.exe";
    const std::wstring aside = kFolder + L"\\aside.exe";
    platform::testing::WriteBytes(m_.Map(other), "#!/bin/sh\nexit 0\n");

    EXPECT_FALSE(MoveFileExW(other.c_str(), windowsEntry.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(MoveFileExW(windowsEntry.c_str(), aside.c_str(), 0));
    EXPECT_FALSE(DeleteFileW(windowsEntry.c_str()));
    HANDLE writer = CreateFileW(windowsEntry.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    EXPECT_EQ(platform::testing::ReadBytes(unpacked), good);

    ASSERT_EQ(InstallUpdatePackage(), 0);
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].application, windowsEntry);
    // Started, it is let go; nothing is left to start a second time.
    EXPECT_TRUE(MoveFileExW(other.c_str(), windowsEntry.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(InstallUpdatePackage(), -1);
    EXPECT_EQ(platform::RecordedLaunches().size(), 1u);

    // A refused package lets go of the installer an earlier one had accepted.
    MakeZip(m_.Map(kFolder + L"\\again.zip"), {{"setup.exe", good}});
    ASSERT_TRUE(UnzipFileAndCheckSignature((kFolder + L"\\again.zip").c_str()));
    MakeZip(m_.Map(kFolder + L"\\bad.zip"), {{"setup.exe", "unsigned"}});
    EXPECT_FALSE(UnzipFileAndCheckSignature((kFolder + L"\\bad.zip").c_str()));
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_.Map(kFolder)))
        if (e.is_regular_file() && e.path().filename() == "setup.exe" &&
            platform::testing::ReadBytes(e.path()) == good && e.path() != unpacked) {
            std::wstring held =
                kFolder + L"\\" + platform::Utf8ToWide(e.path().lexically_relative(m_.Map(kFolder)).string());
            std::replace(held.begin(), held.end(), L'/', L'\\');
            EXPECT_TRUE(DeleteFileW(held.c_str())) << e.path();
        }
}

// The folders above the checked installer are held with it: neither the package's folder nor the one it
// was unpacked into can be moved aside so that another file takes the installer's path.
TEST_F(UpdatePackageTest, TheCheckedInstallersFoldersCannotBeMovedAside) {
    const std::string good = Signed("installer", kMaker);
    MakeZip(Package(), {{"setup.exe", good}});
    ASSERT_TRUE(UnzipFileAndCheckSignature(kPackage.c_str()));
    const std::filesystem::path unpacked = Unpacked();
    ASSERT_FALSE(unpacked.empty());
    const std::wstring folder =
        kFolder + L"\\" + platform::Utf8ToWide(unpacked.parent_path().filename().string());

    for (const std::wstring& held : {kFolder, folder}) {
        EXPECT_FALSE(MoveFileExW(held.c_str(), (held + L".aside").c_str(), 0)) << platform::WideToUtf8(held);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << platform::WideToUtf8(held);
        EXPECT_FALSE(MoveFileExW(held.c_str(), L"C:\\ProgramData\\aside", MOVEFILE_COPY_ALLOWED))
            << platform::WideToUtf8(held);
    }
    EXPECT_EQ(platform::testing::ReadBytes(unpacked), good);
    ASSERT_EQ(InstallUpdatePackage(), 0);
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].application, folder + L"\\setup.exe");
    EXPECT_EQ(platform::testing::ReadBytes(unpacked), good);
    // Started, it is let go, and its folders with it.
    EXPECT_TRUE(MoveFileExW(kFolder.c_str(), (kFolder + L".aside").c_str(), 0)) << GetLastError();
}

} // namespace update_package_test
