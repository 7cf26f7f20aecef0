// The task database opened over a damaged relocra.db: the input is the file as a crash, a full disk
// or another program left it. Each input is a new start of the store (its schema made and upgraded)
// followed by every read the resume and history screens make, and the history trim. Nothing may
// crash or overflow, and the reads must answer within their documented ranges.
#include <fstream>
#include <string>

#include "DataBaseManager.h"
#include "FuzzSupport.h"

// The manager keeps its started state for the life of the process; each input is a new start.
class DataBaseManagerTestAccess {
  public:
    static void Restart() {
        DataBaseManager* manager = DataBaseManager::GetInstance();
        manager->isInit = false;
        manager->InitInstance();
    }
};

namespace {

constexpr const char* NAME = "task_db";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const std::filesystem::path file = fuzz::Map(L"C:\\ProgramData\\Vaved\\Relocra\\relocra.db");
    std::filesystem::create_directories(file.parent_path());
    std::error_code ec;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        std::filesystem::remove(file.string() + suffix, ec);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    DataBaseManagerTestAccess::Restart();
    DataBaseManager* db = DataBaseManager::GetInstance();
    TransferTask last;
    db->GetLastUnCompleteTask(last);
    db->GetMigrationConsumerTime();
    int32_t maxId = db->GetMaxTaskID();
    (void)maxId;
    TaskInfoNode nodes[3] = {};
    int32_t filled = db->GetAllTaskInfo(nodes, 3);
    fuzz::Check(filled >= 0 && filled <= 3, NAME, "more task rows than asked for: " + std::to_string(filled));
    int32_t completeNums = 0;
    int64_t completeSize = 0;
    int32_t emptyFolders = 0;
    db->QueryTaskCompleteInfoByID(last.taskID, completeNums, completeSize, emptyFolders);
    int32_t history = db->GetTransferHistoryNum();
    fuzz::Check(history >= 0, NAME, "a negative history count");
    db->UpdateTransferHistory();
    db->InsertOneTask(1, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 1);
    return 0;
}
