// The telemetry wrapper's event-id map (BigdataMapUtil): the input is config\bigdata_map.xml as the
// host's init reads it. A read that fails leaves the map not loaded (so the next load reads again); a
// successful one maps no negative ZoView id, and every BI id it maps leads to a ZoView id that is
// mapped back.
#include <filesystem>
#include <fstream>
#include <string>

#include "BigdataMapUtil.h"
#include "FuzzSupport.h"

namespace {

constexpr const char* NAME = "bigdata_map";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const std::filesystem::path file =
        fuzz::Map(L"C:\\Program Files\\Quarion\\Relocra\\config\\bigdata_map.xml");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(size));

    BigdataMapUtil& map = BigdataMapUtil::GetInstance();
    bool loaded = map.ReloadBigdataMap();
    fuzz::Check(map.LoadBigdataMap() == loaded, NAME, "a load after a reload read a different answer");
    // The ids a fuzzed file is most likely to hold: short decimal and letter texts.
    for (const char* id : {"", "0", "1", "619001200", "a", "A", "x"}) {
        int zoViewId = map.ZoViewIdFromBI(id);
        fuzz::Check(zoViewId >= -1, NAME, "a ZoView id below -1");
        fuzz::Check((zoViewId != -1) == map.IsBIIdMaped(id), NAME, "the id lookups disagree");
        if (zoViewId != -1)
            fuzz::Check(map.IsZoViewIdMaped(zoViewId), NAME, "a mapped BI id whose ZoView id names nothing");
    }
    for (int id : {0, 1, 2147483647})
        fuzz::Check(map.IsZoViewIdMaped(id) || map.BIIdFromZoView(id).empty(), NAME,
                    "an unmapped ZoView id named a BI id");
    fuzz::Check(!map.IsZoViewIdMaped(-1), NAME, "a negative ZoView id was mapped");
    return 0;
}
