// The JSON, settings-map and URL helpers of BasicApi. None of them logs. The JSON writer is strict
// about UTF-8: a text it cannot write leaves the caller's output as it was.
#include <nlohmann/json.hpp>

#include "BasicApi.h"
#include "DEStringHelpers.h"
#include "JsonSdk.h"
#include "windows.h"
#include "platform/text.h"

using nlohmann::json;

namespace {

bool IsValid(const std::string& text) {
    return !text.empty() && JsonSdk().IsJsonValid(text);
}

// A text that IsValid accepted.
json Parse(const std::string& text) {
    return json::parse(text, nullptr, false);
}

// The compact text of a document, or false when a string in it is not UTF-8.
bool Dump(const json& document, std::string& out) {
    try {
        out = document.dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// The members of a top-level value: an object's by name, an array's by position ("0", "1", ...);
// other values have none.
template <class Json, class Visit> bool ForEachMember(const Json& document, Visit visit) {
    if (!document.is_object() && !document.is_array())
        return true;
    for (const auto& member : document.items())
        if (!visit(member.key(), member.value()))
            return false;
    return true;
}

const char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

namespace BasicApi {

bool SettingMapToJson(const std::map<std::wstring, std::vector<std::wstring>>& map, std::string& json) {
    nlohmann::json document;
    for (const auto& [name, paths] : map) {
        nlohmann::json files; // stays null for an empty list
        for (const auto& path : paths)
            files.push_back(platform::WideToUtf8(path));
        document[platform::WideToUtf8(name)] = std::move(files);
    }
    // The conversions give valid UTF-8, so the writer cannot refuse.
    Dump(document, json);
    return true;
}

bool SettingJsonToMap(std::map<std::wstring, std::vector<std::wstring>>& map, std::string json) {
    if (!IsValid(json))
        return false;
    nlohmann::json document = Parse(json);
    ForEachMember(document, [&](const std::string& name, const nlohmann::json& value) {
        if (!value.is_array())
            return true;
        std::vector<std::wstring> files;
        for (const auto& element : value)
            if (element.is_string()) // anything else is no file
                files.push_back(platform::Utf8ToWide(element.get_ref<const std::string&>()));
        map[platform::Utf8ToWide(name)] = std::move(files);
        return true;
    });
    return true;
}

bool SettingResultMapToJson(const std::map<std::wstring, int>& map, std::string& json) {
    nlohmann::json document;
    for (const auto& [name, result] : map)
        document[WStringToString(name, 0)] = result;
    // A name whose ANSI bytes are not UTF-8 cannot be written; the output then stays as it was.
    return Dump(document, json);
}

bool SettingResultJsonToMap(std::map<std::wstring, int>& map, std::string json) {
    if (!IsValid(json))
        return false;
    // Members are taken in the order the text gives them, so that those before a refused one are
    // the ones kept.
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(json, nullptr, false);
    return ForEachMember(document, [&](const std::string& name, const nlohmann::ordered_json& value) {
        if (!value.is_number_integer())
            return false;
        uint64_t bits =
            value.is_number_unsigned() ? value.get<uint64_t>() : static_cast<uint64_t>(value.get<int64_t>());
        map[StringToWString(name, 0)] = static_cast<int>(static_cast<uint32_t>(bits));
        return true;
    });
}

void AddStringVectorToJsonString(std::string& json,
                                 const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (pairs.empty())
        return;
    if (!json.empty() && !IsValid(json))
        return;
    nlohmann::json document = json.empty() ? nlohmann::json() : Parse(json);
    // Members can be added only to an object (or to the null that becomes one).
    if (!document.is_object() && !document.is_null())
        return;
    for (const auto& [name, text] : pairs) {
        if (name.empty())
            continue;
        document[name] = IsValid(text) ? Parse(text) : nlohmann::json(text);
    }
    Dump(document, json);
}

void AddWStringVectorToJsonString(std::string& json,
                                  const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
    std::vector<std::pair<std::string, std::string>> narrow;
    narrow.reserve(pairs.size());
    for (const auto& [name, text] : pairs)
        narrow.emplace_back(DE::WideToUtf8(name), DE::WideToUtf8(text));
    AddStringVectorToJsonString(json, narrow);
}

bool GetJsonLongLongValueByKey(const std::string& json, const std::string& key, int64_t& value) {
    if (!IsValid(json))
        return false;
    nlohmann::json document = Parse(json);
    if (!document.is_object())
        return false;
    auto member = document.find(key);
    if (member == document.end() || !member->is_number_integer())
        return false;
    value =
        member->is_number_unsigned() ? static_cast<int64_t>(member->get<uint64_t>()) : member->get<int64_t>();
    return true;
}

std::string URLEncode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (IsAsciiAlnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0x0F];
        }
    }
    return out;
}

std::string URLDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A "%" not followed by two hexadecimal digits is kept as it stands.
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace BasicApi
