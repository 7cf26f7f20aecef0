#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

// The path SHGetKnownFolderPath gives, or its HRESULT; the buffer is freed as the caller must.
HRESULT KnownFolder(REFKNOWNFOLDERID id, DWORD flags, std::wstring& path) {
    PWSTR buffer = reinterpret_cast<PWSTR>(1);
    HRESULT hr = SHGetKnownFolderPath(id, flags, nullptr, &buffer);
    path = buffer ? buffer : L"<null>";
    CoTaskMemFree(buffer);
    return hr;
}

} // namespace

TEST(KnownFolderIds, UserFoldersComeFromTheProfile) {
    ScopedMachine m(MachineBuilder().User(L"ana"));
    struct Case {
        const KNOWNFOLDERID& id;
        const wchar_t* path;
    } cases[] = {
        {FOLDERID_Videos, L"C:\\Users\\ana\\Videos"},
        {FOLDERID_Pictures, L"C:\\Users\\ana\\Pictures"},
        {FOLDERID_Documents, L"C:\\Users\\ana\\Documents"},
        {FOLDERID_Downloads, L"C:\\Users\\ana\\Downloads"},
        {FOLDERID_Music, L"C:\\Users\\ana\\Music"},
        {FOLDERID_Desktop, L"C:\\Users\\ana\\Desktop"},
    };
    for (const auto& c : cases) {
        std::wstring path;
        EXPECT_EQ(KnownFolder(c.id, 0, path), S_OK) << c.path;
        EXPECT_EQ(path, c.path);
    }
    // The layout is the one SHGetFolderPath answers from.
    WCHAR documents[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents), S_OK);
    std::wstring path;
    KnownFolder(FOLDERID_Documents, 0, path);
    EXPECT_EQ(path, documents);
}

TEST(KnownFolderIds, MissingFolderFailsUnlessToldOtherwise) {
    ScopedMachine m(MachineBuilder().User(L"ana").WithoutUserFolder(L"Downloads"));
    std::wstring path;
    EXPECT_EQ(KnownFolder(FOLDERID_Downloads, 0, path), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(path, L"<null>");
    EXPECT_FALSE(PathFileExistsW(L"C:\\Users\\ana\\Downloads"));

    EXPECT_EQ(KnownFolder(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, path), S_OK);
    EXPECT_EQ(path, L"C:\\Users\\ana\\Downloads");
    EXPECT_FALSE(PathFileExistsW(L"C:\\Users\\ana\\Downloads"));

    EXPECT_EQ(KnownFolder(FOLDERID_Downloads, KF_FLAG_CREATE, path), S_OK);
    EXPECT_EQ(path, L"C:\\Users\\ana\\Downloads");
    EXPECT_TRUE(PathIsDirectoryW(L"C:\\Users\\ana\\Downloads"));
    EXPECT_EQ(KnownFolder(FOLDERID_Downloads, 0, path), S_OK);
}

TEST(KnownFolderIds, RefusedRequests) {
    ScopedMachine m;
    std::wstring path;
    const KNOWNFOLDERID unknown = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(KnownFolder(unknown, 0, path), E_INVALIDARG);
    EXPECT_EQ(path, L"<null>");
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Music, 0, nullptr, nullptr), E_INVALIDARG);

    platform::testing::FailNext("SHGetKnownFolderPath", ERROR_ACCESS_DENIED);
    EXPECT_EQ(KnownFolder(FOLDERID_Music, 0, path), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(path, L"<null>");
    EXPECT_EQ(KnownFolder(FOLDERID_Music, 0, path), S_OK);
}
