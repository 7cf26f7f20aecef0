// Lookups on many threads while the event-id map is read again and again and the event classes are
// read: every answer is one that a whole file gives. Under ThreadSanitizer this also checks the locks.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BigdataMapUtil.h"
#include "BigdataReportRouter.h"
#include "TallymanTestSupport.h"
#include "ZoBiDataReportWrapper.h"
#include "ZoEventDataReportWrapper.h"
#include "ZoServerEventClassFactory.h"

using namespace tallyman_test;
using platform::testing::ScopedMachine;

namespace {

TEST(TallymanConcurrency, LookupsStayWholeDuringReloads) {
    ScopedMachine m;
    // Two maps that agree on nothing but the ids' names: "E" is 1 in the first and 11 in the second.
    const std::string first = MapXml(Report("1", "E", "true", "true") + Report("2", "F", "true", "true"));
    const std::string second =
        MapXml(Report("11", "E", "false", "false") + Report("12", "F", "false", "false"));
    WriteMap(first);
    WriteEventClasses(EventClass("E", 1, 6, "e0,e1"));
    ASSERT_TRUE(BigdataMapUtil::GetInstance().ReloadBigdataMap());

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&] {
            BigdataMapUtil& map = BigdataMapUtil::GetInstance();
            auto& classes = ZoBigdataDef::ZoServerEventClassFactory::GetInstance();
            while (!stop.load()) {
                int e = map.ZoViewIdFromBI("E");
                std::string back = map.BIIdFromZoView(1);
                ServerEventInfo info = classes.GetEventInfo("E");
                std::string key = EventKeyNameForIndex("E", 1);
                map.IsBIEnable("F"); // either file's answer will do; the lock is what is tried
                BigdataReportRouter::CanReportZasdk("F");
                bool ok =
                    (e == 1 || e == 11) && (back == "E" || back.empty()) &&
                    (info.params.empty() || (info.params.size() == 2 && info.params[1].first == "e1")) &&
                    (key == "e1" || key.empty());
                if (!ok)
                    ++bad;
            }
        });
    std::thread classesReader([] {
        for (int i = 0; i < 50; ++i) {
            ZoBiDataReportWrapper::GetInstance()->Init();
            BigdataReportRouter::Init();
        }
    });
    for (int i = 0; i < 200; ++i) {
        WriteMap(i % 2 ? first : second);
        BigdataMapUtil::GetInstance().ReloadBigdataMap();
    }
    classesReader.join();
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    WriteMap(first);
    EXPECT_TRUE(BigdataMapUtil::GetInstance().ReloadBigdataMap());
    EXPECT_EQ(BigdataMapUtil::GetInstance().ZoViewIdFromBI("E"), 1);
}

} // namespace
