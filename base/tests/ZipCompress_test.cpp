#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <minizip/zip.h>
#include <zlib.h>

#include "ZipCompress.h"
#include "ZipHelper.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::CapturedTexts;
using platform::testing::ClearCaptured;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

struct Entry {
    std::string name;
    std::string content;
    uLong dosDate = 0;
};

// The traditional zip cipher, written out here so the test does not share the reader's code.
struct ZipCipher {
    uint32_t k0 = 305419896, k1 = 591751049, k2 = 878082192;
    explicit ZipCipher(const std::string& password) {
        for (char c : password)
            Update(static_cast<unsigned char>(c));
    }
    static uint32_t Crc(uint32_t crc, unsigned char b) {
        return get_crc_table()[(crc ^ b) & 0xff] ^ (crc >> 8);
    }
    void Update(unsigned char c) {
        k0 = Crc(k0, c);
        k1 = (k1 + (k0 & 0xff)) * 134775813 + 1;
        k2 = Crc(k2, static_cast<unsigned char>(k1 >> 24));
    }
    unsigned char Encode(unsigned char c) {
        uint32_t t = (k2 & 0xffff) | 2;
        unsigned char out = c ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
        Update(c);
        return out;
    }
};

// A password-protected entry: raw deflate data behind the 12-byte header, enciphered.
void AddEncrypted(zipFile zip, const std::string& name, const std::string& content,
                  const std::string& password, int method = Z_DEFLATED) {
    std::string packed = content;
    if (method == Z_DEFLATED) {
        packed.assign(compressBound(content.size()) + 16, '\0');
        z_stream s{};
        ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
        s.avail_in = content.size();
        s.next_out = reinterpret_cast<Bytef*>(packed.data());
        s.avail_out = packed.size();
        ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
        packed.resize(s.total_out);
        deflateEnd(&s);
    }
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size());
    ZipCipher cipher(password);
    std::string data;
    for (int i = 0; i < 10; ++i)
        data += static_cast<char>(cipher.Encode(static_cast<unsigned char>(i * 37)));
    data += static_cast<char>(cipher.Encode(static_cast<unsigned char>(crc >> 16)));
    data += static_cast<char>(cipher.Encode(static_cast<unsigned char>(crc >> 24)));
    for (char c : packed)
        data += static_cast<char>(cipher.Encode(static_cast<unsigned char>(c)));
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, 6, 1,
                                      -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), data.size()), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZipRaw64(zip, content.size(), crc), ZIP_OK);
}

// An archive written straight with minizip, so the reader is tested against a writer of its own.
void MakeArchive(const std::filesystem::path& file, const std::vector<Entry>& entries) {
    std::filesystem::create_directories(file.parent_path());
    zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const auto& e : entries) {
        zip_fileinfo info{};
        info.dosDate = e.dosDate;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), e.content.size());
        ASSERT_EQ(zipOpenNewFileInZip3(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       Z_DEFLATED, 6, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, crc),
                  ZIP_OK);
        if (!e.content.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, e.content.data(), e.content.size()), ZIP_OK);
        }
        zipCloseFileInZip(zip);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr uLong Dos(int y, int mo, int d, int h, int mi, int s) {
    return (uLong((y - 1980) << 9 | mo << 5 | d) << 16) | uLong(h << 11 | mi << 5 | s / 2);
}

class Zip : public ::testing::Test {
  protected:
    // UTC+2: the stored times are local times of that zone.
    Zip() : m_(MachineBuilder().Fact("/timeZone/bias", -120)) {}
    ScopedMachine m_;
};

TEST_F(Zip, ExtractsFoldersFilesAndTimes) {
    MakeArchive(m_.Map(L"C:\\in\\a.zip"),
                {{"docs/", "", 0},
                 {"docs/sub/", "", 0},
                 {"docs/sub/r.txt", "report", Dos(2021, 6, 15, 10, 30, 44)},
                 {"top.bin", std::string("\0\1\2", 3), Dos(1999, 12, 31, 23, 59, 58)}});
    ClearCaptured("debug");
    ASSERT_TRUE(ZipCompress::UnCompress("C:\\in\\a.zip", "C:\\out\\", nullptr, nullptr));
    EXPECT_EQ(Read(m_.Map(L"C:\\out\\docs\\sub\\r.txt")), "report");
    EXPECT_EQ(Read(m_.Map(L"C:\\out\\top.bin")), std::string("\0\1\2", 3));
    auto lines = CapturedTexts("debug");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], L"securityValue is empty(ZipCompress::UnCompress)\n");
    EXPECT_EQ(lines[1], L"DoExtractCurFile creating directory: docs/(DoExtractCurFile)\n");

    // 2021-06-15 10:30:44 at UTC+2 is 08:30:44 UTC.
    struct stat st {};
    ASSERT_EQ(::stat(m_.Map(L"C:\\out\\docs\\sub\\r.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1623745844);
}

TEST_F(Zip, FileWithoutItsFolderStopsTheExtraction) {
    MakeArchive(m_.Map(L"C:\\in\\b.zip"), {{"first.txt", "1"}, {"nofolder/x.txt", "x"}, {"last.txt", "l"}});
    EXPECT_FALSE(ZipCompress::UnCompress("C:\\in\\b.zip", "C:\\in\\", "", nullptr));
    EXPECT_TRUE(std::filesystem::exists(m_.Map(L"C:\\in\\first.txt")));
    EXPECT_FALSE(std::filesystem::exists(m_.Map(L"C:\\in\\last.txt")));
}

TEST_F(Zip, EntriesLeavingTheDestinationAreRefused) {
    std::filesystem::create_directories(m_.Map(L"C:\\dest"));
    const std::string names[] = {
        "../escape.txt", "a/../../escape.txt", "..\\escape.txt", "/escape.txt",
        "\\escape.txt",  "C:\\escape.txt",     "C:escape.txt",   "\\\\server\\share\\escape.txt"};
    for (const auto& name : names) {
        MakeArchive(m_.Map(L"C:\\in\\evil.zip"), {{"a/", ""}, {"ok.txt", "ok"}, {name, "bad"}});
        ClearCaptured("debug");
        EXPECT_FALSE(ZipCompress::UnCompress("C:\\in\\evil.zip", "C:\\dest\\", "", nullptr)) << name;
        EXPECT_FALSE(std::filesystem::exists(m_.Map(L"C:\\escape.txt"))) << name;
        EXPECT_FALSE(std::filesystem::exists(m_.Map(L"C:\\in\\escape.txt"))) << name;
        auto lines = CapturedTexts("debug");
        EXPECT_EQ(lines.back(), L"DoExtractCurFile refused entry outside the destination: " +
                                    std::wstring(name.begin(), name.end()) + L"(DoExtractCurFile)\n");
    }
    // Climbing back in is harmless.
    MakeArchive(m_.Map(L"C:\\in\\fine.zip"), {{"a/", ""}, {"a/../b.txt", "b"}});
    EXPECT_TRUE(ZipCompress::UnCompress("C:\\in\\fine.zip", "C:\\dest\\", "", nullptr));
    EXPECT_EQ(Read(m_.Map(L"C:\\dest\\b.txt")), "b");
}

TEST_F(Zip, OverlongTargetsAreRefused) {
    std::string dest = "C:\\" + std::string(200, 'd') + "\\";
    std::filesystem::create_directories(m_.Map(L"C:\\x"));
    MakeArchive(m_.Map(L"C:\\in\\long.zip"), {{std::string(60, 'n') + ".txt", "x"}});
    ClearCaptured("debug");
    EXPECT_FALSE(ZipCompress::UnCompress("C:\\in\\long.zip", dest.c_str(), "", nullptr));
    EXPECT_EQ(CapturedTexts("debug").back(), L"cat path is long than MAX_PATH(DoExtractCurFile)\n");
    EXPECT_FALSE(ZipCompress::UnCompress("C:\\in\\long.zip", "", "", nullptr));
    EXPECT_FALSE(ZipCompress::UnCompress("C:\\in\\none.zip", "C:\\x\\", "", nullptr));
}

TEST_F(Zip, PasswordProtectedEntries) {
    std::filesystem::create_directories(m_.Map(L"C:\\in"));
    zipFile zip = zipOpen64(m_.Map(L"C:\\in\\p.zip").c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    AddEncrypted(zip, "secret.txt", std::string(20000, 's'), "pw");
    AddEncrypted(zip, "stored.bin", std::string(10000, '\x7f') + "end", "pw", 0);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    std::filesystem::create_directories(m_.Map(L"C:\\right"));
    std::filesystem::create_directories(m_.Map(L"C:\\wrong"));
    ASSERT_TRUE(ZipCompress::UnCompress("C:\\in\\p.zip", "C:\\right\\", "pw", nullptr));
    EXPECT_EQ(Read(m_.Map(L"C:\\right\\secret.txt")), std::string(20000, 's'));
    EXPECT_EQ(Read(m_.Map(L"C:\\right\\stored.bin")), std::string(10000, '\x7f') + "end");
    EXPECT_FALSE(ZipCompress::UnCompress("C:\\in\\p.zip", "C:\\wrong\\", "nope", nullptr));
    EXPECT_FALSE(ZipCompress::UnCompress("C:\\in\\p.zip", "C:\\wrong\\", "", nullptr));

    // With security attributes an existing file is replaced by a fresh one.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    std::ofstream(m_.Map(L"C:\\right\\secret.txt")) << std::string(30000, 'o');
    ASSERT_TRUE(ZipCompress::UnCompress("C:\\in\\p.zip", "C:\\right\\", "pw", &sa));
    EXPECT_EQ(Read(m_.Map(L"C:\\right\\secret.txt")), std::string(20000, 's'));
}

TEST_F(Zip, ListingEntries) {
    MakeArchive(m_.Map(L"C:\\in\\l.zip"), {{"d/", ""}, {".hidden", "h"}, {"d/f.txt", "f"}, {"g.txt", "g"}});
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(ZipCompress::GetFileList("C:\\in\\l.zip", names));
    EXPECT_EQ(names, (std::vector<std::string>{"d/f.txt", "g.txt"}));
    EXPECT_FALSE(ZipCompress::GetFileList("C:\\in\\missing.zip", names));

    ZipHelper helper;
    names = {"kept"};
    ASSERT_TRUE(helper.GetZipFileNameList("C:\\in\\l.zip", names));
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "d/", ".hidden", "d/f.txt", "g.txt"}));
    ClearCaptured("debug");
    EXPECT_FALSE(helper.GetZipFileNameList("C:\\in\\missing.zip", names));
    EXPECT_EQ(CapturedTexts("debug"),
              std::vector<std::wstring>{L"GetZipFileNameList unzOpen fail: "
                                        L"C:\\in\\missing.zip(ZipHelper::GetZipFileNameList)\n"});
}

TEST_F(Zip, WritesAndReadsBack) {
    auto put = [&](const wchar_t* path, const std::string& content) {
        std::filesystem::create_directories(m_.Map(path).parent_path());
        std::ofstream(m_.Map(path), std::ios::binary) << content;
    };
    put(L"C:\\src\\a.txt", "alpha");
    put(L"C:\\src\\b\\c.txt", std::string(100000, 'c'));
    put(L"C:\\other\\a.txt", "second alpha");

    ZipHelper empty;
    EXPECT_FALSE(empty.ToZip("C:\\out\\none.zip"));
    EXPECT_FALSE(std::filesystem::exists(m_.Map(L"C:\\out\\none.zip")));

    std::filesystem::create_directories(m_.Map(L"C:\\out"));
    ZipHelper helper;
    helper.AddDir("C:\\src", nullptr)
        .AddFile("C:\\missing.txt", "m.txt")
        .AddFile("C:\\src\\b", "folder.txt") // a folder cannot be opened as a file: left out
        .AddFile("C:\\other\\a.txt", "renamed.txt");
    ASSERT_TRUE(helper.ToZip("C:\\out\\w.zip"));
    std::vector<std::string> names;
    ASSERT_TRUE(ZipHelper().GetZipFileNameList("C:\\out\\w.zip", names));
    EXPECT_EQ(names, (std::vector<std::string>{"renamed.txt", "a.txt", "b\\c.txt"}));

    // A base above the folder keeps the folder's name in the entries.
    ZipHelper based;
    based.AddDir("C:\\src\\b\\", "C:\\");
    ASSERT_TRUE(based.ToZip("C:\\out\\based.zip"));
    names.clear();
    ASSERT_TRUE(ZipHelper().GetZipFileNameList("C:\\out\\based.zip", names));
    EXPECT_EQ(names, (std::vector<std::string>{"src\\b\\c.txt"}));

    // ToZip writes no folder entries: b\c.txt needs its folder made beforehand.
    std::filesystem::create_directories(m_.Map(L"C:\\back\\b"));
    ASSERT_TRUE(ZipCompress::UnCompress("C:\\out\\w.zip", "C:\\back\\", "", nullptr));
    EXPECT_EQ(Read(m_.Map(L"C:\\back\\b\\c.txt")), std::string(100000, 'c'));
    EXPECT_EQ(Read(m_.Map(L"C:\\back\\renamed.txt")), "second alpha");
    // The stored time is the file's own, to the two-second step.
    auto written = std::filesystem::last_write_time(m_.Map(L"C:\\src\\a.txt"));
    auto restored = std::filesystem::last_write_time(m_.Map(L"C:\\back\\a.txt"));
    EXPECT_LE(std::chrono::abs(written - restored), std::chrono::seconds(2));
}

TEST_F(Zip, ZipingFilesNamesEntriesByFileName) {
    std::filesystem::create_directories(m_.Map(L"C:\\x"));
    std::filesystem::create_directories(m_.Map(L"C:\\y"));
    std::ofstream(m_.Map(L"C:\\x\\same.txt")) << "x";
    std::ofstream(m_.Map(L"C:\\y\\same.txt")) << "y";
    std::list<std::string> files{"C:\\x\\same.txt", "C:\\y\\same.txt", "C:\\x", "C:\\missing.txt"};
    std::string zip = "C:\\x\\two.zip";
    ASSERT_TRUE(ZipCompress::ZipingFiles(files, zip));
    std::vector<std::string> names;
    ASSERT_TRUE(ZipHelper().GetZipFileNameList(zip, names));
    EXPECT_EQ(names, (std::vector<std::string>{"same.txt", "same.txt"}));
    EXPECT_GT(ZipCompress::GetZipFileSize(zip), 0);
    ClearCaptured("debug");
    EXPECT_EQ(ZipCompress::GetZipFileSize("C:\\x\\missing.zip"), 0);
    EXPECT_EQ(CapturedTexts("debug"),
              std::vector<std::wstring>{L"stat failed: -1 error: 2(ZipCompress::GetZipFileSize)\n"});
}

} // namespace
