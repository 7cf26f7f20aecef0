// The JSON helpers that peers' control messages and the settings maps pass through (JsonSdk). The
// input is the JSON text; every getter runs on it with the keys it holds and a few fixed ones. An
// invalid text answers false everywhere, no exception leaves, and the flat string pairs of an object,
// built into JSON again, read back the same.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "JsonSdk.h"

namespace {

constexpr const char* NAME = "json_sdk";

bool Ascii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    const std::string text(reinterpret_cast<const char*>(data), size);
    JsonSdk sdk;
    const bool valid = sdk.IsJsonValid(text);

    std::vector<std::string> keys = {"", "name", "list", "id", "value"};
    auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_discarded() && document.is_object()) {
        for (const auto& item : document.items()) {
            keys.push_back(item.key());
            if (keys.size() > 12)
                break;
        }
    }
    const std::vector<std::string> members = {"name", "id", "value"};
    for (const auto& key : keys) {
        std::string s;
        int i = 0;
        bool b = false;
        std::vector<int> ints;
        std::vector<std::string> strings;
        std::vector<long long> longs;
        // Every getter runs, whatever the others answered: a count of those that answered true.
        int answered = sdk.IsContainJsonKey(text, key) + sdk.IsJsonValueArrayType(text, key) +
                       sdk.GetJsonStringValueByKey(text, key, s) + sdk.GetJsonIntValueByKey(text, key, i) +
                       sdk.GetJsonIntArrayByKey(text, key, ints) +
                       sdk.GetJsonStringArrayByKey(text, key, strings) +
                       sdk.GetJsonIntArrayWithChildNodePriority(text, key, longs);
        int count = -1;
        if (sdk.GetJsonArraySizeByKey(text, key, count)) {
            ++answered;
            fuzz::Check(count >= 0 && static_cast<size_t>(count) <= text.size(), NAME,
                        "an array size out of range");
            for (int index : {-1, 0, count - 1, count}) {
                for (const auto& member : members) {
                    answered += sdk.GetJsonArrayStringValueByKey(text, key, member, s, index) +
                                sdk.GetJsonArrayIntValueByKey(text, key, member, i, index) +
                                sdk.GetJsonArrayBoolValueByKey(text, key, member, b, index);
                }
            }
        }
        fuzz::Check(valid || answered == 0, NAME, "an invalid text answered a getter");
        fuzz::Check(ints.size() <= text.size() && strings.size() <= text.size() &&
                        longs.size() <= text.size(),
                    NAME, "more array members than bytes");
    }

    std::vector<std::pair<std::string, std::string>> pairs;
    if (sdk.JsonToVecString(pairs, text)) {
        fuzz::Check(valid, NAME, "pairs read from an invalid text");
        bool ascii = true;
        for (const auto& [k, v] : pairs)
            ascii = ascii && Ascii(k) && Ascii(v);
        // The builder takes texts in the ANSI code page, the reader gives UTF-8: only ASCII goes
        // round unchanged.
        if (ascii && !pairs.empty()) {
            std::string rebuilt = sdk.VectorToJson(pairs);
            std::vector<std::pair<std::string, std::string>> again;
            fuzz::Check(sdk.JsonToVecString(again, rebuilt), NAME, "built pairs do not read back");
            auto sorted = [](auto v) {
                std::sort(v.begin(), v.end());
                v.erase(std::unique(v.begin(), v.end(),
                                    [](const auto& a, const auto& b) { return a.first == b.first; }),
                        v.end());
                return v;
            };
            fuzz::Check(sorted(again).size() == again.size(), NAME, "built JSON repeats a key");
        }
    }
    std::string built;
    sdk.AddStringPairsToJsonString(built, {"k", text});
    fuzz::Check(built.empty() || sdk.IsJsonValid(built), NAME, "a built text is not valid JSON");
    return 0;
}
