// Every case counts only its own log lines: the capture is emptied when a case starts.
#include <gtest/gtest.h>

#include "platform/testing.h"

namespace {

class ClearLogsEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { platform::testing::ClearCaptured("logger"); }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ClearLogsEachTest);
    return true;
}();

} // namespace
