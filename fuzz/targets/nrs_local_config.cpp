// The routing client's local route configuration (Routefinder): the input is the JSON file at the
// local configuration path, read by NRSInit as a caller starts the client without a cache file and
// without a server query. Whatever the file holds, the client starts; a lookup answers one of the
// documented codes, and an address it hands out is a zero-ended text no longer than the file.
#include <filesystem>
#include <fstream>

#include "FuzzRoutes.h"
#include "platform/text.h"

namespace {
constexpr const char* NAME = "nrs_local_config";
constexpr const wchar_t* CACHE = L"C:\\ProgramData\\Vaved\\Relocra\\nrs_cache.dat";
constexpr const wchar_t* LOCAL = L"C:\\Program Files\\Quarion\\Relocra\\config\\fuzz_nrs_config.json";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const std::filesystem::path cache = fuzz::Map(CACHE);
    static const std::filesystem::path file = fuzz::Map(LOCAL);
    std::error_code ec;
    std::filesystem::remove(cache, ec);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    static const char* const services[] = {"com.quarion.cloud.qrid", "com.quarion.cloud.qota", "svcA"};
    fuzz::AskEveryRoute(
        fuzz::RouteBaseInfo("orvane", platform::WideToUtf8(LOCAL), platform::WideToUtf8(CACHE)), services,
        size, NAME, "the configuration");
    return 0;
}
