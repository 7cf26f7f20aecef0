// The files' bar as a run ends: its figures are what the other PC's result confirmed placed, never
// what went through the link.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "History.h"
#include "MigrationResults.h"
#include "Progress.h"
#include "RunState.h"

namespace {

using namespace relocra_host;

constexpr uint64_t MB = 1024 * 1024;

// A run of its own, with its own results, which the engine's callbacks bound to it report to.
std::shared_ptr<RunState> ForgetTheRun() {
    return std::make_shared<RunState>();
}

class FilesBar : public ::testing::Test {};

// Every byte of the selection went through the link; the result then says what was placed. The bar's
// last line is the result's, with the failed files counted (an item the cancel cut before it was sent
// is not moved, not failed).
TEST_F(FilesBar, EndsOnWhatTheResultConfirmedPlaced) {
    struct Case {
        const char* name;
        int64_t success, bytes;
        std::vector<int32_t> codes; // the failed items' codes
        const char* line;
    } cases[] = {
        {"all placed", 3, 3 * MB, {}, "[##############################] 100%  3.0 MB of 3.0 MB placed"},
        {"one failed",
         1,
         1 * MB,
         {5, 7},
         "[##########....................]  33%  1.0 MB of 3.0 MB placed, 2 failed"},
        {"cut by a cancel",
         1,
         1 * MB,
         {item_codes::CUT_BY_CANCEL, item_codes::CUT_BY_CANCEL},
         "[##########....................]  33%  1.0 MB of 3.0 MB placed"},
        {"nothing placed",
         0,
         0,
         {5},
         "[..............................]   0%  0 B of 3.0 MB placed, 1 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<RunState> run = ForgetTheRun();
        std::vector<MapFailPariNode> nodes(c.codes.size());
        for (size_t i = 0; i < c.codes.size(); ++i) {
            const std::u16string path = u"C:\\mig\\f" + std::u16string(1, static_cast<char16_t>(u'0' + i));
            nodes[i] = MapFailPariNode{};
            path.copy(nodes[i].sendFilePath, path.size());
            path.copy(nodes[i].fileName, path.size());
            nodes[i].errCode = c.codes[i];
        }
        const EngineReports reports = ReportsTo(run);
        reports.result(c.success, static_cast<int64_t>(c.codes.size()), c.bytes, nodes.data());
        reports.runEnd(0, 0);
        std::ostringstream out;
        ASSERT_TRUE(ShowProgress(
            *run,
            [](uint64_t* total, uint64_t* done, uint64_t* earlier) {
                *total = 3 * MB;
                *done = 3 * MB;
                *earlier = 0;
            },
            false, out));
        const std::string shown = out.str();
        EXPECT_NE(shown.find(std::string("\r") + c.line + "   \n"), std::string::npos) << shown;
        if (c.bytes < static_cast<int64_t>(3 * MB)) {
            EXPECT_EQ(shown.find("3.0 MB of 3.0 MB"), std::string::npos) << shown;
        }
    }
}

// A run that ended without a result (the file channel never opened) has nothing confirmed to show:
// its bar stays the link's count, and the summary says no result came.
TEST_F(FilesBar, WithoutAResultKeepsTheLinksCount) {
    const std::shared_ptr<RunState> run = ForgetTheRun();
    ReportsTo(run).runEnd(1, 0);
    std::ostringstream out;
    EXPECT_FALSE(ShowProgress(
        *run,
        [](uint64_t* total, uint64_t* done, uint64_t*) {
            *total = 2 * MB;
            *done = 1 * MB;
        },
        false, out));
    EXPECT_NE(out.str().find("  50%  1.0 MB of 2.0 MB   \n"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("placed"), std::string::npos) << out.str();
}

} // namespace
