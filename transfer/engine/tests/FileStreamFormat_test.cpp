// The bytes of the file stream, the order of the walk, and the checks on what the receiver creates.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "CargolineClient.h"
#include "DirTreeNode.h"
#include "FileStreamFormat.h"
#include "StreamItems.h"
#include "fileapi.h"
#include "machine_builder.h"

using namespace cargoline;

namespace {

std::string Bytes(const std::vector<char>& v) {
    return std::string(v.begin(), v.end());
}

} // namespace

TEST(FileStreamFormat, GoldenPrologueHeadersAndResumePosition) {
    EXPECT_EQ(Bytes(EncodeTotalFileInfo(3, 0x0102030405060708ull)),
              std::string("\x00\x00\x00\x03\x01\x02\x03\x04\x05\x06\x07\x08", 12));
    // A folder: type, attributes, both paths, size 0.
    EXPECT_EQ(Bytes(EncodeFileItemHeader('0', 0x10, "C:\\e", "D:\\e", 0)),
              std::string("0\x00\x00\x00\x10\x00\x04"
                          "C:\\e"
                          "\x00\x04"
                          "D:\\e"
                          "\x00\x00\x00\x00\x00\x00\x00\x00",
                          25));
    EXPECT_EQ(Bytes(EncodeFileItemHeader('1', 0x20, "C:\\a", "C:\\a", 65537)),
              std::string("1\x00\x00\x00\x20\x00\x04"
                          "C:\\a"
                          "\x00\x04"
                          "C:\\a"
                          "\x00\x00\x00\x00\x00\x01\x00\x01",
                          25));
    // An unreadable file carries no size.
    EXPECT_EQ(Bytes(EncodeFileItemHeader('2', 0x80, "C:\\x", "C:\\y", 5)),
              std::string("2\x00\x00\x00\x80\x00\x04"
                          "C:\\x"
                          "\x00\x04"
                          "C:\\y",
                          17));
    // The length counts UTF-8 bytes: "C:\ü€" is 3 + 2 + 3 bytes.
    std::string path = "C:\\\xc3\xbc\xe2\x82\xac";
    auto header = EncodeFileItemHeader('1', 0, path, path, 0);
    EXPECT_EQ(header[5], 0);
    EXPECT_EQ(header[6], 8);
    EXPECT_EQ(Bytes(EncodeResumePosition(3, 20)), std::string("\x03\x00\x00\x00\x14\x00\x00\x00", 8));
    EXPECT_EQ(Bytes(EncodeResumePosition(-1, -1)), std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8));
    auto back = DecodeResumePosition(EncodeResumePosition(7, -1).data());
    EXPECT_EQ(back.fileIndex, 7);
    EXPECT_EQ(back.textIndex, -1);
    EXPECT_EQ(GetBigEndian("\x01\x02", 2), 0x0102u);
}

// X holds a.txt and A; A holds b.txt and C; C holds d.txt. A folder's own files go before its
// subfolders whatever the names ("A" sorts before "a.txt").
TEST(FileStreamFormat, TheWalkSendsAFoldersFilesBeforeItsSubfoldersDepthFirst) {
    std::vector<std::unique_ptr<DirTreeNode>> nodes;
    auto make = [&](const std::wstring& path, const std::wstring& name, bool dir, int64_t size) {
        nodes.push_back(std::make_unique<DirTreeNode>(path, name, dir, size));
        return nodes.back().get();
    };
    DirTreeNode* root = make(L"/", L"/", true, 0);
    DirTreeNode* drive = make(L"C:", L"C:", true, 0);
    DirTreeNode* x = make(L"C:\\X", L"X", true, 0);
    DirTreeNode* a = make(L"C:\\X\\a.txt", L"a.txt", false, 1);
    DirTreeNode* bigA = make(L"C:\\X\\A", L"A", true, 0);
    DirTreeNode* b = make(L"C:\\X\\A\\b.txt", L"b.txt", false, 2);
    DirTreeNode* c = make(L"C:\\X\\A\\C", L"C", true, 0);
    DirTreeNode* d = make(L"C:\\X\\A\\C\\d.txt", L"d.txt", false, 3);
    DirTreeNode* other = make(L"C:\\other.txt", L"other.txt", false, 4);
    root->AddTreeNode(drive);
    drive->AddTreeNode(x);
    drive->AddTreeNode(other);
    x->AddTreeNode(a);
    x->AddTreeNode(bigA);
    bigA->AddTreeNode(b);
    bigA->AddTreeNode(c);
    c->AddTreeNode(d);
    x->Select();
    auto items = cargoline::stream_items::Collect(root);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], a);
    EXPECT_EQ(items[1], b);
    EXPECT_EQ(items[2], d);
    root->UnSelect();
}

TEST(FileStreamFormat, TargetPathsOutsideTheUsersFixedDrivesAreRefused) {
    auto machine = platform::testing::MachineBuilder().Drive('D', "fixed").Drive('E', "cdrom").Use();
    struct Case {
        const wchar_t* path;
        bool accepted;
    } cases[] = {
        {L"C:\\Users\\Public\\Documents\\a.txt", true},
        {L"D:\\Data\\report.docx", true},
        {L"c:\\lower\\drive.txt", true},
        {L"C:\\Users\\Name\\Documents\\..\\a.txt", false},
        {L"C:\\a\\.\\b", false},
        {L"C:\\a\\\\b", false},
        {L"\\\\?\\C:\\a.txt", false},
        {L"\\\\server\\share\\a.txt", false},
        {L"\\\\.\\PhysicalDrive0", false},
        {L"\\rooted\\no\\drive", false},
        {L"C:relative", false},
        {L"C:\\a:stream", false},
        {L"C:\\CON", false},
        {L"C:\\docs\\nul.txt", false},
        {L"C:\\docs\\COM1", false},
        {L"C:\\docs\\trailing.", false},
        {L"C:\\docs\\trailing ", false},
        {L"C:\\docs\\a?b", false},
        {L"C:\\Windows\\System32\\evil.dll", false},
        {L"C:\\windows\\x", false},
        // The file system folds no letter onto an ASCII one: these are folders of their own.
        {L"C:\\W\x0131ndows\\System32\\evil.dll", true},
        {L"C:\\Program File\x017F\\x.exe", true},
        {L"C:\\PROGRAMDATA\\x", false},
        {L"C:\\\x00C9t\x00E9\\x.txt", true},
        {L"C:\\Program Files\\App\\a.exe", false},
        {L"C:\\Program Files (x86)\\a.exe", false},
        {L"C:\\ProgramData\\Microsoft\\x", false},
        {L"C:\\Users\\Name\\AppData\\Roaming\\x", false},
        {L"C:\\users\\Other\\appdata", false},
        {L"C:\\Users\\Other\\AppDataOld\\x", true},
        {L"C:\\Users\\AppData\\x", true},
        {L"D:\\System Volume Information\\x", false},
        {L"D:\\Windows\\x", true},
        {L"C:\\$Recycle.Bin\\x", false},
        {L"C:\\WindowsApps\\ok.txt", true},
        {L"E:\\disc.txt", false},
        {L"Z:\\nothing.txt", false},
        {L"", false},
        {L"C:\\", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAcceptableTargetPath(c.path), c.accepted) << std::string(c.path, c.path + wcslen(c.path));
    (void)machine;
}

// The placing threads meet each new folder together: all of them find it made, and none is refused
// because another made a name on its way meanwhile.
TEST(FileStreamFormat, ThreadsMakingOneNewFolderAtOnceAllFindItMade) {
    auto machine = platform::testing::MachineBuilder().Use();
    for (int round = 0; round < 20; ++round) {
        TargetPathPolicy policy;
        const std::wstring folder = L"C:\\Users\\Public\\r" + std::to_wstring(round) + L"\\a\\b\\c";
        std::atomic<int> made{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i)
            threads.emplace_back([&] { made += policy.MakeFolder(folder) ? 1 : 0; });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(made.load(), 6) << "round " << round;
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    }
    (void)machine;
}

TEST(FileStreamFormat, ReceivedAttributesKeepOnlyTheHarmlessBits) {
    EXPECT_EQ(MaskReceivedAttributes(0), static_cast<uint32_t>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(MaskReceivedAttributes(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              static_cast<uint32_t>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(MaskReceivedAttributes(0xFFFFFFFFu),
              static_cast<uint32_t>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    EXPECT_EQ(MaskReceivedAttributes(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY),
              static_cast<uint32_t>(FILE_ATTRIBUTE_HIDDEN));
}
