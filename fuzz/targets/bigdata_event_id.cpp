// The analytics SDK's event classes (zasdk, QrDataXmlInfo::GetQrDataXmlInfo): the input is
// config\bigdata_event_id.xml. Tables given to the SDK either stay exactly as they were (a file it
// cannot read whole) or become the file's: ids and parameter keys not empty, nothing longer than the
// file. Reading the same file twice gives the same tables.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "QrDataXmlInfo.h"

namespace {

constexpr const char* NAME = "bigdata_event_id";
using Table = std::map<std::string, ServerEventInfo>;

bool Same(const Table& a, const Table& b) {
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.eventType != j->second.eventType ||
            i->second.classFlags != j->second.classFlags || i->second.params != j->second.params)
            return false;
    return true;
}

void CheckTable(const Table& table, size_t size) {
    for (const auto& [id, info] : table) {
        fuzz::Check(!id.empty() && id.size() <= size, NAME, "an event id empty or longer than the file");
        for (const auto& [key, type] : info.params)
            fuzz::Check(!key.empty() && key.size() <= size && type.size() <= size, NAME,
                        "a parameter key empty or longer than the file");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const std::wstring windowsPath =
        L"C:\\Program Files\\Quarion\\Relocra\\config\\bigdata_event_id.xml";
    static const std::filesystem::path file = fuzz::Map(windowsPath);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const Table before = {{"sentinel", ServerEventInfo{1, 2, {{"k", "t"}}}}};
    Table first = before, second = before;
    const std::string path = "C:\\Program Files\\Quarion\\Relocra\\config\\bigdata_event_id.xml";
    QrDataXmlInfo::GetQrDataXmlInfo(path, first, second);
    bool unchanged = Same(first, before) && Same(second, before);
    if (!unchanged) {
        CheckTable(first, size);
        CheckTable(second, size);
    }
    Table first2 = before, second2 = before;
    QrDataXmlInfo::GetQrDataXmlInfo(path, first2, second2);
    fuzz::Check(Same(first, first2) && Same(second, second2), NAME, "two reads of one file disagree");
    return 0;
}
