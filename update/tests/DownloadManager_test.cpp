#include "DownloadManager.h"

#include <gtest/gtest.h>

#include "CryptBase.h"
#include "DownloadTestSupport.h"
#include "machine_builder.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform/text.h"

using namespace skyward_test;
using platform::testing::MachineBuilder;
using platform::testing::ReadBytes;
using platform::testing::ScriptedReply;
using platform::testing::TestHttpServer;

namespace {

constexpr int64_t MiB = 1024 * 1024;
const std::wstring kHkcuSettings = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The events a listener received, with their records and threads.
class Events {
  public:
    struct Seen {
        DownCBParam record;
        std::thread::id thread;
    };

    DownloadTaskCallbackSet Set() {
        DownloadTaskCallbackSet set;
        for (size_t n = 0; n < set.slots.size(); ++n)
            set.slots[n] = [this](const DownCBParam& record) { Add(record); };
        return set;
    }
    // Waits until event 8 came (real time).
    bool WaitForEnd(std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::any_of(seen_.begin(), seen_.end(), [](const Seen& s) { return s.record.event == 8; });
        });
    }
    std::vector<Seen> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // The event numbers other than progress, in order.
    std::vector<int> Numbers() {
        std::vector<int> numbers;
        for (const auto& s : All())
            if (s.record.event != 4)
                numbers.push_back(s.record.event);
        return numbers;
    }
    const Seen* Find(int event) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& s : seen_)
            if (s.record.event == event)
                return &s;
        return nullptr;
    }
    std::function<void(const DownCBParam&)> onEvent;

  private:
    // Recorded before the test's own reaction, which may raise further events on this thread.
    // The reaction is taken before the waiters wake: a waiter for the end may let this object go.
    void Add(const DownCBParam& record) {
        std::function<void(const DownCBParam&)> react;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            react = onEvent;
            seen_.push_back({record, std::this_thread::get_id()});
            changed_.notify_all();
        }
        if (react)
            react(record);
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

} // namespace

class DownloadManagerTest : public ::testing::Test {
  protected:
    DownloadParam Param(const std::string& id, const std::string& path, const std::string& body) {
        DownloadParam p;
        p.url = "  " + server_.Origin("update.localhost") + "/pkg/" + id + ".zip ";
        p.savePath = path;
        p.taskId = id;
        p.name = "Mover";
        p.version = "2.0.0";
        p.hashAlgorithm = "SHA256";
        p.hashValue = Lower(DE::GetStringSha256Hex(body));
        p.fileSize = static_cast<int64_t>(body.size());
        return p;
    }
    void Serve(const std::string& id, const std::string& body) {
        server_.Script("/pkg/" + id + ".zip", ScriptedReply::Ok(body));
    }
    void Stall(const std::string& id, const std::string& body) {
        ScriptedReply stall = ScriptedReply::Ok(body);
        stall.stallAfter = 200 + body.size() / 2;
        server_.Script("/pkg/" + id + ".zip", stall);
    }
    CDownloadManager& Manager() { return CDownloadManager::GetInstance(); }
    TestHttpServer server_;
};

TEST_F(DownloadManagerTest, AVerifiedDownloadReportsProgressThenFinishThenEnd) {
    DownloadMachine m(server_);
    const std::string body = PackageBytes(512 * 1024);
    Serve("7", body);
    Events events;
    ASSERT_EQ(Manager().BeginDownload("7", Param("7", "C:\\Updates\\new\\7.zip", body), events.Set(), {}),
              DLT_SUCCESS);
    ASSERT_TRUE(events.WaitForEnd());
    EXPECT_EQ(events.Numbers(), (std::vector<int>{5, 8}))
        << "the first start's event 0 is the caller's result";
    const auto* finish = events.Find(5);
    ASSERT_NE(finish, nullptr);
    EXPECT_TRUE(finish->record.success);
    EXPECT_EQ(finish->record.resultCode, 0);
    EXPECT_EQ(finish->record.status, 5);
    EXPECT_EQ(finish->record.downloadedSize, static_cast<double>(body.size()));
    EXPECT_EQ(finish->record.hashAlgorithm, "sha256");
    EXPECT_EQ(finish->record.hashValue, DE::GetStringSha256Hex(body));
    EXPECT_EQ(finish->record.name, "Mover");
    EXPECT_NE(events.Find(4), nullptr);
    EXPECT_EQ(events.Find(8)->record.status, 6);
    EXPECT_EQ(ReadBytes(m.Map(L"C:\\Updates\\new\\7.zip")), body);
    // The trimmed URL was fetched; the finished task is gone.
    EXPECT_EQ(server_.Requests().back().path, "/pkg/7.zip");
    EXPECT_EQ(Manager().CancelDownload("7"), DLT_NOT_FOUND);
}

TEST_F(DownloadManagerTest, ATamperedPackageIsDeletedAndAnMd5ListIsChecked) {
    DownloadMachine m(server_);
    const std::string body = PackageBytes(64 * 1024);
    std::string tampered = body;
    tampered[1000] ^= 0x01;
    Serve("8", tampered);
    Events events;
    ASSERT_EQ(Manager().BeginDownload("8", Param("8", "C:\\Updates\\8.zip", body), events.Set(), {}),
              DLT_SUCCESS);
    ASSERT_TRUE(events.WaitForEnd());
    EXPECT_EQ(events.Numbers(), (std::vector<int>{5, 8}));
    const auto* finish = events.Find(5);
    EXPECT_FALSE(finish->record.success);
    EXPECT_EQ(finish->record.resultCode, DLT_HASH_MISMATCH);
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\Updates\\8.zip")));

    Serve("9", body);
    Events md5;
    DownloadParam param = Param("9", "C:\\Updates\\9.zip", body);
    param.hashAlgorithm = "MD5";
    param.hashValue = Lower(DE::GetStringMd5Hex(body));
    ASSERT_EQ(Manager().BeginDownload("9", param, md5.Set(), {}), DLT_SUCCESS);
    ASSERT_TRUE(md5.WaitForEnd());
    EXPECT_TRUE(md5.Find(5)->record.success);
    EXPECT_EQ(md5.Find(5)->record.hashAlgorithm, "md5");
    EXPECT_EQ(md5.Find(5)->record.hashValue, DE::GetStringMd5Hex(body));
}

TEST_F(DownloadManagerTest, AFileOfTheWrongSizeFailsItsCheckAndIsDeleted) {
    DownloadMachine m(server_);
    platform::testing::WriteBytes(m.Map(L"C:\\Updates\\short.zip"), "123456789");
    DownloadParam param;
    param.taskId = "short";
    param.savePath = "C:\\Updates\\short.zip";
    param.fileSize = 10;
    auto task = std::make_shared<DownloadTask>(param, nullptr);
    Events events;
    task->AddListener(1, events.Set());
    task->SetSelf(task);
    task->SetRegistered();
    task->FinishDownloadCallback(param.savePath, true, 10, 10);
    EXPECT_EQ(events.Numbers(), (std::vector<int>{5, 8}));
    EXPECT_EQ(events.Find(5)->record.resultCode, DLT_SIZE_MISMATCH);
    EXPECT_FALSE(events.Find(5)->record.success);
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\Updates\\short.zip")));
}

TEST_F(DownloadManagerTest, ASecondStartJoinsTheRunningTaskAndItsListenerMayCancel) {
    DownloadMachine m(server_);
    const std::string body = PackageBytes(64 * 1024);
    Stall("10", body);
    Events first;
    ASSERT_EQ(Manager().BeginDownload("10", Param("10", "C:\\Updates\\10.zip", body), first.Set(), {}),
              DLT_SUCCESS);
    ASSERT_TRUE(server_.WaitForStalledReplies(1));
    Events second;
    DLTCode cancelled = DLT_SUCCESS;
    bool cancelledOnce = false;
    second.onEvent = [&](const DownCBParam& record) {
        if (record.event == 0 && !cancelledOnce) {
            cancelledOnce = true;
            cancelled = Manager().CancelDownload("10");
        }
    };
    DownloadParam again = Param("10", "C:\\Updates\\10.zip", body);
    again.listenerType = 2;
    EXPECT_EQ(Manager().BeginDownload("10", again, second.Set(), {}), DLT_SUCCESS);
    EXPECT_EQ(cancelled, DLT_SUCCESS);
    ASSERT_TRUE(first.WaitForEnd());
    ASSERT_TRUE(second.WaitForEnd());
    EXPECT_EQ(first.Numbers(), (std::vector<int>{0, 3, 7, 8}));
    EXPECT_EQ(second.Numbers(), (std::vector<int>{0, 3, 7, 8}));
    EXPECT_EQ(first.Find(0)->record.resultCode, 0);
    // Event 3 on the caller's thread, 7 and 8 on the transfer's.
    EXPECT_EQ(first.Find(3)->thread, std::this_thread::get_id());
    EXPECT_NE(first.Find(7)->thread, std::this_thread::get_id());
    EXPECT_EQ(first.Find(8)->thread, first.Find(7)->thread);
    EXPECT_EQ(first.Find(7)->record.status, 2);
    EXPECT_EQ(server_.Requests().size(), 1u) << "the second start started nothing";
    EXPECT_EQ(Manager().CancelDownload("10"), DLT_NOT_FOUND);
}

TEST_F(DownloadManagerTest, FreeSpaceDecidesTheStart) {
    const std::string body = PackageBytes(16 * 1024);
    {
        DownloadMachine m(server_, 0.01, MachineBuilder().DriveFreeBytes('C', 1000));
        Events events;
        EXPECT_EQ(Manager().BeginDownload("11", Param("11", "C:\\Updates\\11.zip", body), events.Set(), {}),
                  DLT_NO_SPACE);
        EXPECT_TRUE(events.All().empty());
        EXPECT_EQ(Logged("Do not have enough disk space, only 1000 B left").size(), 1u);
        EXPECT_EQ(Manager().CancelDownload("11"), DLT_NOT_FOUND) << "a failed start leaves no task";
        EXPECT_TRUE(server_.Requests().empty());
    }
    {
        // 400 MiB of an 800 MiB package are there; 450 MiB free are enough for the rest.
        DownloadMachine m(server_, 0.01, MachineBuilder().DriveFreeBytes('C', 450 * MiB));
        SparseFile(m.Map(L"C:\\Updates\\12.zip"), 400 * MiB);
        Stall("12", body);
        DownloadParam param = Param("12", "C:\\Updates\\12.zip", body);
        param.fileSize = 800 * MiB;
        Events events;
        EXPECT_EQ(Manager().BeginDownload("12", param, events.Set(), {}), DLT_SUCCESS);
        EXPECT_EQ(Logged("Need Download Size: " + std::to_string(400 * MiB) + " B").size(), 1u);
        EXPECT_EQ(Manager().CancelDownload("12"), DLT_SUCCESS);
        ASSERT_TRUE(events.WaitForEnd());
    }
    {
        DownloadMachine m(server_, 0.01, MachineBuilder().DriveFreeSpaceFails('C'));
        Serve("13", body);
        Events events;
        EXPECT_EQ(Manager().BeginDownload("13", Param("13", "C:\\Updates\\13.zip", body), events.Set(), {}),
                  DLT_SUCCESS);
        ASSERT_TRUE(events.WaitForEnd());
        EXPECT_TRUE(events.Find(5)->record.success);
        EXPECT_EQ(Logged("Skip GetDiskFreeSpace").size(), 1u);
    }
}

TEST_F(DownloadManagerTest, AListWithoutSizeOrDigestIsRefusedWithoutATransfer) {
    DownloadMachine m(server_, 1.0);
    const std::string body = PackageBytes(16 * 1024);
    struct Case {
        const char* id;
        int64_t size;
        const char* algorithm;
        const char* digest; // "" for none; "good" for the body's SHA-256
        int code;
    } cases[] = {
        {"u1", 0, "sha256", "good", DLT_SIZE_MISMATCH},
        {"u2", -1, "sha256", "good", DLT_SIZE_MISMATCH},
        {"u3", 16 * 1024, "sha256", "", DLT_HASH_MISMATCH},
        {"u4", 16 * 1024, "", "good", DLT_HASH_MISMATCH},
        {"u5", 0, "", "", DLT_SIZE_MISMATCH},
    };
    for (const auto& c : cases) {
        Serve(c.id, body);
        // Whatever lies at the save path is the user's: a refused start leaves it alone.
        std::wstring path = L"C:\\Updates\\" + platform::Utf8ToWide(c.id) + L".zip";
        platform::testing::WriteBytes(m.Map(path), "kept");
        DownloadParam param = Param(c.id, platform::WideToUtf8(path), body);
        param.fileSize = c.size;
        param.hashAlgorithm = c.algorithm;
        param.hashValue = std::string(c.digest) == "good" ? DE::GetStringSha256Hex(body) : "";
        Events events;
        EXPECT_EQ(Manager().BeginDownload(c.id, param, events.Set(), {}), DLT_SUCCESS) << c.id;
        ASSERT_TRUE(events.WaitForEnd()) << c.id;
        EXPECT_EQ(events.Numbers(), (std::vector<int>{5, 8})) << c.id;
        EXPECT_FALSE(events.Find(5)->record.success) << c.id;
        EXPECT_EQ(events.Find(5)->record.resultCode, c.code) << c.id;
        EXPECT_EQ(events.Find(5)->record.status, 4) << c.id;
        EXPECT_EQ(ReadBytes(m.Map(path)), "kept") << c.id;
        EXPECT_EQ(Manager().CancelDownload(c.id), DLT_NOT_FOUND) << c.id;
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DownloadManagerTest, AFilePlantedAtTheSavePathIsNeverTakenUnchecked) {
    DownloadMachine m(server_, 1.0);
    const std::string body = PackageBytes(4096);
    Serve("p1", body);
    // A file of the list's size but not the package: its digest decides, and it is not the package.
    platform::testing::WriteBytes(m.Map(L"C:\\Updates\\p1.zip"), std::string(4096, 'X'));
    Events events;
    ASSERT_EQ(Manager().BeginDownload("p1", Param("p1", "C:\\Updates\\p1.zip", body), events.Set(), {}),
              DLT_SUCCESS);
    ASSERT_TRUE(events.WaitForEnd());
    EXPECT_FALSE(events.Find(5)->record.success);
    EXPECT_EQ(events.Find(5)->record.resultCode, DLT_HASH_MISMATCH);
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\Updates\\p1.zip")));

    // The same list without a digest: refused, and nothing is fetched or reported done.
    platform::testing::WriteBytes(m.Map(L"C:\\Updates\\p2.zip"), std::string(4096, 'X'));
    DownloadParam param = Param("p2", "C:\\Updates\\p2.zip", body);
    param.hashAlgorithm.clear();
    param.hashValue.clear();
    Events unchecked;
    ASSERT_EQ(Manager().BeginDownload("p2", param, unchecked.Set(), {}), DLT_SUCCESS);
    ASSERT_TRUE(unchecked.WaitForEnd());
    EXPECT_FALSE(unchecked.Find(5)->record.success);
    EXPECT_EQ(unchecked.Find(5)->record.resultCode, DLT_HASH_MISMATCH);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DownloadManagerTest, StartsThatCannotBeMadeLeaveNoTask) {
    DownloadMachine m(server_);
    Events events;
    EXPECT_EQ(Manager().BeginDownload("", Param("", "C:\\Updates\\x.zip", "x"), events.Set(), {}),
              DLT_REGISTER_FAILED);
    std::string tooLong = "C:\\" + std::string(300, 'a') + "\\x.zip";
    EXPECT_EQ(Manager().BeginDownload("15", Param("15", tooLong, "x"), events.Set(), {}), DLT_PATH_ERROR);
    // A plain-HTTP URL starts no transfer.
    DownloadParam plain = Param("16", "C:\\Updates\\16.zip", "x");
    plain.url = "http://update.localhost/pkg/16.zip";
    EXPECT_EQ(Manager().BeginDownload("16", plain, events.Set(), {}), DLT_START_FAILED);
    EXPECT_EQ(Manager().CancelDownload("16"), DLT_NOT_FOUND);
    EXPECT_TRUE(events.All().empty());
}

TEST_F(DownloadManagerTest, AProxyThatNeverResolvesRestartsThirtyOneTimesThenFails) {
    DownloadMachine m(server_, 0.01,
                      MachineBuilder()
                          .RegDword(kHkcuSettings, L"ProxyEnable", 1)
                          .RegString(kHkcuSettings, L"ProxyServer", L"proxy.nonexistent.invalid:3128"));
    const std::string body = PackageBytes(1024);
    Events events;
    ASSERT_EQ(Manager().BeginDownload("17", Param("17", "C:\\Updates\\17.zip", body), events.Set(), {}),
              DLT_SUCCESS);
    ASSERT_TRUE(events.WaitForEnd());
    std::vector<int> expected(31, 0);
    expected.push_back(6);
    expected.push_back(8);
    EXPECT_EQ(events.Numbers(), expected);
    const auto* failed = events.Find(6);
    EXPECT_EQ(failed->record.errorCode, CURLE_COULDNT_RESOLVE_PROXY);
    EXPECT_EQ(failed->record.status, 4);
    EXPECT_FALSE(failed->record.errorText.empty());
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(Manager().CancelDownload("17"), DLT_NOT_FOUND);
}

TEST_F(DownloadManagerTest, AProxyRestartThatCannotStartEndsTheTask) {
    DownloadMachine m(server_, 1.0,
                      MachineBuilder()
                          .RegDword(kHkcuSettings, L"ProxyEnable", 1)
                          .RegString(kHkcuSettings, L"ProxyServer", L"proxy.nonexistent.invalid:3128"));
    const std::string body = PackageBytes(1024);
    Events events;
    std::vector<int> reports;
    std::mutex reportsMutex;
    auto report = [&](int id, const char*) {
        std::lock_guard<std::mutex> lock(reportsMutex);
        reports.push_back(id);
        return true;
    };
    ASSERT_EQ(Manager().BeginDownload("18", Param("18", "C:\\Updates\\18.zip", body), events.Set(), report),
              DLT_SUCCESS);
    // While the first transfer waits after the proxy failure, another program takes the file unshared:
    // the restart cannot make the file again.
    HANDLE held = CreateFileW(L"C:\\Updates\\18.zip", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(events.WaitForEnd());
    CloseHandle(held);
    EXPECT_EQ(events.Numbers(), (std::vector<int>{0, 6, 8}));
    EXPECT_EQ(events.Find(0)->record.resultCode, DLT_START_FAILED);
    EXPECT_EQ(events.Find(6)->record.errorCode, CURLE_COULDNT_RESOLVE_PROXY);
    {
        std::lock_guard<std::mutex> lock(reportsMutex);
        EXPECT_EQ(reports, std::vector<int>{601001005});
    }
    EXPECT_EQ(Manager().CancelDownload("18"), DLT_NOT_FOUND) << "the task left the manager";
}

TEST_F(DownloadManagerTest, AFullDiskFailsTheTaskWithItsOwnErrorAndTheNextStartResumes) {
    DownloadMachine m(server_, 1.0);
    const std::string body = PackageBytes(300 * 1024);
    ScriptedReply ranges = ScriptedReply::Ok(body);
    ranges.ranges = true;
    server_.Script("/pkg/full.zip", ranges);
    // A stale part of 100 KiB: the start counts it, the transfer starts over (a part this small is not
    // trusted), and the disk is full when 200 KiB have been written.
    platform::testing::WriteBytes(m.Map(L"C:\\Updates\\full.zip"), std::string(100 * 1024, 's'));
    platform::testing::SetDriveRoom('C', 200 * 1024);
    Events events;
    DLTCode started =
        Manager().BeginDownload("full", Param("full", "C:\\Updates\\full.zip", body), events.Set(), {});
    bool ended = events.WaitForEnd();
    platform::testing::SetDriveRoom('C', std::nullopt);
    ASSERT_EQ(started, DLT_SUCCESS);
    ASSERT_TRUE(ended);
    EXPECT_EQ(events.Numbers(), (std::vector<int>{6, 8}));
    const auto* failed = events.Find(6);
    EXPECT_EQ(failed->record.errorCode, 112) << "ERROR_DISK_FULL";
    EXPECT_EQ(failed->record.errorText, "There is not enough space on the disk.");
    EXPECT_EQ(failed->record.status, 4);
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(ReadBytes(m.Map(L"C:\\Updates\\full.zip")), body.substr(0, 200 * 1024));

    Events again;
    ASSERT_EQ(Manager().BeginDownload("full", Param("full", "C:\\Updates\\full.zip", body), again.Set(), {}),
              DLT_SUCCESS);
    ASSERT_TRUE(again.WaitForEnd());
    EXPECT_TRUE(again.Find(5)->record.success);
    EXPECT_EQ(server_.Requests().back().Header("Range"), "bytes=" + std::to_string(200 * 1024) + "-");
    EXPECT_EQ(ReadBytes(m.Map(L"C:\\Updates\\full.zip")), body);
}

TEST_F(DownloadManagerTest, MoreBytesThanTheListsSizeFailTheSizeCheck) {
    DownloadMachine m(server_, 1.0);
    const std::string body = PackageBytes(16 * 1024);
    Serve("long", body + "trailing bytes");
    Events events;
    ASSERT_EQ(Manager().BeginDownload("long", Param("long", "C:\\Updates\\long.zip", body), events.Set(), {}),
              DLT_SUCCESS);
    ASSERT_TRUE(events.WaitForEnd());
    EXPECT_EQ(events.Numbers(), (std::vector<int>{5, 8}));
    EXPECT_FALSE(events.Find(5)->record.success);
    EXPECT_EQ(events.Find(5)->record.resultCode, DLT_SIZE_MISMATCH);
    EXPECT_EQ(server_.Requests().size(), 1u) << "no restart";
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\Updates\\long.zip")));
}
