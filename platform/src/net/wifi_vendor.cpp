// The driver's channel facts behind the vendor Wi-Fi libraries. State: machine.json's "wifi" facts
// (read only) and <machine>/wifi/preferred.json, the preferred channels last set.
#include "platform/wifi_vendor.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/machine.h"

namespace platform::wifi_vendor {

namespace {

std::filesystem::path PreferredFile() {
    return Machine::Current().Root() / "wifi" / "preferred.json";
}

const std::vector<int> DEFAULT_CHANNELS = {1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  36,
                                           40, 44, 48, 52, 56, 60, 64, 149, 153, 157, 161, 165};

} // namespace

std::string Country() {
    return Machine::Current().Fact<std::string>("/wifi/country", "US");
}

std::vector<int> SupportedChannels() {
    return Machine::Current().Fact<std::vector<int>>("/wifi/channels", DEFAULT_CHANNELS);
}

void SetPreferred(const Preferred& preferred) {
    std::error_code ec;
    std::filesystem::create_directories(PreferredFile().parent_path(), ec);
    nlohmann::json record = {{"band", preferred.band}, {"channels", preferred.channels}};
    std::ofstream(PreferredFile(), std::ios::trunc) << record.dump();
}

void ResetPreferred() {
    std::error_code ec;
    std::filesystem::remove(PreferredFile(), ec);
}

std::optional<Preferred> LastPreferred() {
    std::ifstream in(PreferredFile());
    if (!in)
        return std::nullopt;
    try {
        auto record = nlohmann::json::parse(in);
        Preferred preferred;
        preferred.band = record.at("band").get<int>();
        preferred.channels = record.at("channels").get<std::vector<int>>();
        return preferred;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace platform::wifi_vendor
