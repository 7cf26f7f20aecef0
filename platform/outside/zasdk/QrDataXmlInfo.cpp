// zasdk, the maker's analytics SDK: the event-class table. State: none; every call reads the file anew.
// The whole file is read before either table changes, so a caller never sees half a file.
#include "QrDataXmlInfo.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

#include <tinyxml2.h>

#include "platform/paths.h"

namespace {

using Table = std::map<std::string, ServerEventInfo>;

// A whole decimal text within [low, high]; nothing else is a number here.
std::optional<int64_t> Number(const char* text, int64_t low, int64_t high) {
    if (!text || !*text)
        return std::nullopt;
    const char* end = text + std::char_traits<char>::length(text);
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

bool ReadEvent(const tinyxml2::XMLElement* event, Table& table) {
    const char* id = event->Attribute("id");
    auto type = Number(event->Attribute("type"), INT32_MIN, INT32_MAX);
    auto flags = Number(event->Attribute("flags"), 0, UINT32_MAX);
    if (!id || !*id || !type || !flags)
        return false;
    ServerEventInfo info;
    info.eventType = static_cast<int32_t>(*type);
    info.classFlags = static_cast<int32_t>(static_cast<uint32_t>(*flags));
    for (auto* param = event->FirstChildElement("param"); param; param = param->NextSiblingElement("param")) {
        const char* key = param->Attribute("key");
        const char* typeName = param->Attribute("type");
        if (!key || !*key || !typeName)
            return false;
        info.params.emplace_back(key, typeName);
    }
    table[id] = std::move(info); // a later class of the same id replaces the earlier one
    return true;
}

bool ReadTable(const tinyxml2::XMLElement* section, Table& table) {
    if (!section)
        return true; // a file may describe only one table
    for (auto* event = section->FirstChildElement("event"); event; event = event->NextSiblingElement("event"))
        if (!ReadEvent(event, table))
            return false;
    return true;
}

} // namespace

void QrDataXmlInfo::GetQrDataXmlInfo(const std::string& path, Table& firstTable, Table& secondTable) {
    auto mapped = platform::MapPathA(path);
    if (!mapped)
        return;
    std::ifstream in(*mapped, std::ios::binary);
    if (!in)
        return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        return;
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!root || std::string(root->Name()) != "bigdataEventId")
        return;
    Table first, second;
    if (!ReadTable(root->FirstChildElement("firstTable"), first) ||
        !ReadTable(root->FirstChildElement("secondTable"), second))
        return;
    firstTable = std::move(first);
    secondTable = std::move(second);
}
