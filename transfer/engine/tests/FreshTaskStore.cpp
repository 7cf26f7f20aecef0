// The task database's manager is one per process and keeps the store it opened on the machine that was
// current then. The cases of this program share a process, and a case's machine is removed when it
// ends: a case that opens the store opens it on its own machine, as a new run of the program would.
#include <gtest/gtest.h>

#include <mutex>

#include "CargolineClient.h"
#include "DataBaseManager.h"

class DataBaseManagerTestAccess {
  public:
    static void Close() { DataBaseManager::GetInstance()->isInit = false; }
};

class CargolineClientTestAccess {
  public:
    // As in a new process: no run yet, none told to the new PC, no answer to an offer waiting.
    static void ForgetRuns() {
        CargolineClient& client = CargolineClient::GetInstance();
        if (const auto run = client.Run())
            run->EndDbThread();
        client.runs_.Clear();
        locking::MutexLock lock(client.offerLock_);
        client.offer_.KeepForNextRun(false);
    }
};

namespace {

class FreshTaskStore : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override {
        // A run an earlier case began may still record its progress: it ends before the store goes.
        CargolineClientTestAccess::ForgetRuns();
        DataBaseManagerTestAccess::Close();
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshTaskStore);
    return true;
}();

} // namespace
