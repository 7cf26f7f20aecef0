// The byte strings of string vectors and maps (DE::UnSerialize*). The input's first byte chooses the
// container kind, the rest is its bytes. Nothing may make more elements than there are bytes, and a
// decoded container, serialized and decoded again, must come back equal.
#include <string>

#include "DEStreamSerialize.h"
#include "FuzzSupport.h"

namespace {

constexpr const char* NAME = "unserialize";

template <typename Container, typename Un, typename Se>
void RoundTrip(const std::string& bytes, Un unserialize, Se serialize) {
    Container first = unserialize(bytes);
    fuzz::Check(first.size() <= bytes.size(), NAME, "more elements than bytes");
    std::string again = serialize(first);
    Container second = unserialize(again);
    fuzz::Check(first == second, NAME, "a container did not survive serializing");
    fuzz::Check(serialize(second) == again, NAME, "serializing is not stable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:
        RoundTrip<std::vector<std::string>>(bytes, DE::UnSerializeStringVector, DE::SerializeStringVector);
        break;
    case 1:
        RoundTrip<std::vector<std::wstring>>(bytes, DE::UnSerializeWStringVector, DE::SerializeWStringVector);
        break;
    case 2:
        RoundTrip<std::map<std::string, std::string>>(bytes, DE::UnSerializeStringMap,
                                                      DE::SerializeStringMap);
        break;
    default:
        RoundTrip<std::map<std::wstring, std::wstring>>(bytes, DE::UnSerializeWStringMap,
                                                        DE::SerializeWStringMap);
        break;
    }
    return 0;
}
