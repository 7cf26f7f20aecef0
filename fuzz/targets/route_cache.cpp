// The routing client's route cache file (Routefinder): the input is the file at the cache path, read
// by NRSInit as a caller starts the client (no server query). Whatever the file holds, the client
// starts; a lookup answers one of the documented codes, and an address it hands out is a zero-ended
// text no longer than the file.
#include <filesystem>
#include <fstream>

#include "FuzzRoutes.h"
#include "platform/text.h"

namespace {
constexpr const char* NAME = "route_cache";
constexpr const wchar_t* CACHE = L"C:\\ProgramData\\Vaved\\Relocra\\nrs_cache.dat";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const std::filesystem::path file = fuzz::Map(CACHE);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    static const char* const services[] = {"svcA", "svcB", "svcC"};
    fuzz::AskEveryRoute(
        fuzz::RouteBaseInfo("Relocra", "C:\\Program Files\\Quarion\\Relocra\\config\\nrs_route_config.json",
                            platform::WideToUtf8(CACHE)),
        services, size, NAME, "the cache file");
    return 0;
}
