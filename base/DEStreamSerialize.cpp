#include "DEStreamSerialize.h"

#include "DEMemoryrStream.h"
#include "DEStreamReader.h"
#include "DEStreamWriter.h"

#include <type_traits>

namespace DE {
namespace {

template <typename Container> std::string Serialize(const Container& values) {
    MemoryrStream stream;
    StreamWriter writer(stream);
    if constexpr (std::is_same_v<Container, std::vector<std::string>> ||
                  std::is_same_v<Container, std::vector<std::wstring>>)
        writer.WriteStringVector(values);
    else
        writer.WriteStringMap(values);
    return stream.ToString();
}

template <typename Container> Container UnSerialize(const std::string& bytes) {
    MemoryrStream stream;
    if (!bytes.empty())
        stream.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
    stream.Seek(0, soFromBeginning);
    StreamReader reader(stream);
    Container values;
    if constexpr (std::is_same_v<Container, std::vector<std::string>> ||
                  std::is_same_v<Container, std::vector<std::wstring>>)
        reader.ReadStringVector(values);
    else
        reader.ReadStringMap(values);
    return values;
}

} // namespace

std::string SerializeStringVector(const std::vector<std::string>& values) {
    return Serialize(values);
}

std::string SerializeWStringVector(const std::vector<std::wstring>& values) {
    return Serialize(values);
}

std::string SerializeStringMap(const std::map<std::string, std::string>& values) {
    return Serialize(values);
}

std::string SerializeWStringMap(const std::map<std::wstring, std::wstring>& values) {
    return Serialize(values);
}

std::vector<std::string> UnSerializeStringVector(std::string bytes) {
    return UnSerialize<std::vector<std::string>>(bytes);
}

std::vector<std::wstring> UnSerializeWStringVector(std::string bytes) {
    return UnSerialize<std::vector<std::wstring>>(bytes);
}

std::map<std::string, std::string> UnSerializeStringMap(std::string bytes) {
    return UnSerialize<std::map<std::string, std::string>>(bytes);
}

std::map<std::wstring, std::wstring> UnSerializeWStringMap(std::string bytes) {
    return UnSerialize<std::map<std::wstring, std::wstring>>(bytes);
}

} // namespace DE
