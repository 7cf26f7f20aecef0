// Every case of this program starts as a new run of the program would: on a machine of its own, with a
// store the manager has just opened there, no failure armed, no line captured but the start's, and the
// platform's clock at its own pace (a case that sped it up does not shorten the next one's waits). The
// cases share one process, and so the manager, which a case may leave closed, damaged or on a removed
// machine.
#include <optional>

#include <gtest/gtest.h>

#include "DataBaseTestSupport.h"
#include "machine_builder.h"
#include "platform/clock.h"

namespace {

class FreshStore : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override {
        // The manager's own first start happens before the case's machine and capture: in the first
        // case of a process it would add a start the case did not make.
        DataBaseManager::GetInstance();
        platform::clock::SetScale(1.0);
        platform::testing::ClearFailures();
        platform::testing::ClearCaptured("logger");
        machine_.emplace();
        DataBaseManagerTestAccess::Restart();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        platform::testing::ClearFailures();
        machine_.reset();
    }

  private:
    std::optional<platform::testing::ScopedMachine> machine_;
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStore);
    return true;
}();

} // namespace
