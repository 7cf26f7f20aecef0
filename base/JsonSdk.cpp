#include "JsonSdk.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "DEString.h"
#include "platform/text.h"

using nlohmann::json;

namespace {

bool Valid(const std::string& text) {
    if (text.empty())
        return false;
    try {
        return json::accept(text);
    } catch (...) {
        return false;
    }
}

// The top-level object of a valid text; anything else (including a non-object top level) is refused.
bool ParseObject(const std::string& text, json& out) {
    if (!Valid(text))
        return false;
    out = json::parse(text, nullptr, false);
    return out.is_object();
}

// The member `key` of the text's top-level object, or null.
const json* Member(const json& document, const std::string& key) {
    auto it = document.find(key);
    return it == document.end() ? nullptr : &*it;
}

// Signed and unsigned integers alike; only their low 32 bits are kept.
int LowBits(const json& value) {
    uint64_t bits =
        value.is_number_unsigned() ? value.get<uint64_t>() : static_cast<uint64_t>(value.get<int64_t>());
    return static_cast<int>(static_cast<uint32_t>(bits));
}

// The element object at `index` of the array member `arrayKey`, or null.
const json* ArrayElement(const json& document, const std::string& arrayKey, int index) {
    const json* array = Member(document, arrayKey);
    if (!array || !array->is_array() || index < 0 || static_cast<size_t>(index) >= array->size())
        return nullptr;
    const json& element = (*array)[static_cast<size_t>(index)];
    return element.is_object() ? &element : nullptr;
}

// Null (from an empty text) or an object: the only documents the builders extend.
bool BuilderDocument(const std::string& text, json& document) {
    if (text.empty()) {
        document = nullptr;
        return true;
    }
    return ParseObject(text, document);
}

// Serialises without letting the serialiser's rejection of invalid UTF-8 escape.
bool Dump(const json& document, std::string& out) {
    try {
        out = document.dump();
        return true;
    } catch (...) {
        return false;
    }
}

void AddPairs(std::string& json, const std::vector<std::pair<std::string, std::string>>& pairs) {
    nlohmann::json document;
    if (!BuilderDocument(json, document))
        return;
    for (const auto& [key, value] : pairs) {
        if (key.empty())
            continue;
        if (Valid(value))
            document[key] = nlohmann::json::parse(value, nullptr, false);
        else
            document[key] = platform::WideToUtf8(platform::AnsiToWide(value));
    }
    std::string text;
    if (Dump(document, text))
        json = text;
}

// Hands member key of the top-level object to take, which stores it when it has the right type.
template <class Take> bool ReadMember(const std::string& text, const std::string& key, Take take) {
    try {
        json document;
        if (!ParseObject(text, document))
            return false;
        const json* member = Member(document, key);
        return member && take(*member);
    } catch (...) {
        return false;
    }
}

// Finds member memberKey of element index of array arrayKey and hands it to take, which stores it
// when it has the right type.
template <class Take>
bool ReadArrayMember(const std::string& text, const std::string& arrayKey, const std::string& memberKey,
                     int index, Take take) {
    try {
        json document;
        if (!ParseObject(text, document))
            return false;
        const json* element = ArrayElement(document, arrayKey, index);
        const json* member = element ? Member(*element, memberKey) : nullptr;
        return member && take(*member);
    } catch (...) {
        return false;
    }
}

} // namespace

bool JsonSdk::IsJsonValid(const std::string& json) {
    return Valid(json);
}

bool JsonSdk::IsContainJsonKey(const std::string& json, const std::string& key) {
    try {
        nlohmann::json document;
        return ParseObject(json, document) && Member(document, key);
    } catch (...) {
        return false;
    }
}

bool JsonSdk::IsJsonValueArrayType(const std::string& json, const std::string& key) {
    try {
        nlohmann::json document;
        if (!ParseObject(json, document))
            return false;
        const nlohmann::json* member = Member(document, key);
        return member && member->is_array();
    } catch (...) {
        return false;
    }
}

bool JsonSdk::GetJsonStringValueByKey(const std::string& json, const std::string& key, std::string& out) {
    return ReadMember(json, key, [&](const nlohmann::json& member) {
        if (!member.is_string())
            return false;
        out = member.get<std::string>();
        return true;
    });
}

bool JsonSdk::GetJsonIntValueByKey(const std::string& json, const std::string& key, int& out) {
    return ReadMember(json, key, [&](const nlohmann::json& member) {
        if (!member.is_number_integer())
            return false;
        out = LowBits(member);
        return true;
    });
}

bool JsonSdk::GetJsonArraySizeByKey(const std::string& json, const std::string& key, int& out) {
    return ReadMember(json, key, [&](const nlohmann::json& member) {
        if (!member.is_array())
            return false;
        out = static_cast<int>(member.size());
        return true;
    });
}

bool JsonSdk::GetJsonArrayStringValueByKey(const std::string& json, const std::string& arrayKey,
                                           const std::string& memberKey, std::string& out, int index) {
    return ReadArrayMember(json, arrayKey, memberKey, index, [&](const nlohmann::json& member) {
        if (!member.is_string())
            return false;
        out = member.get<std::string>();
        return true;
    });
}

bool JsonSdk::GetJsonArrayIntValueByKey(const std::string& json, const std::string& arrayKey,
                                        const std::string& memberKey, int& out, int index) {
    return ReadArrayMember(json, arrayKey, memberKey, index, [&](const nlohmann::json& member) {
        if (!member.is_number_integer())
            return false;
        out = LowBits(member);
        return true;
    });
}

bool JsonSdk::GetJsonArrayBoolValueByKey(const std::string& json, const std::string& arrayKey,
                                         const std::string& memberKey, bool& out, int index) {
    return ReadArrayMember(json, arrayKey, memberKey, index, [&](const nlohmann::json& member) {
        if (!member.is_boolean())
            return false;
        out = member.get<bool>();
        return true;
    });
}

bool JsonSdk::GetJsonIntArrayByKey(const std::string& json, const std::string& key, std::vector<int>& out) {
    try {
        nlohmann::json document;
        if (!ParseObject(json, document))
            return false;
        const nlohmann::json* member = Member(document, key);
        if (!member || !member->is_array())
            return false;
        std::vector<int> values;
        for (const auto& element : *member) {
            if (!element.is_number_integer())
                return false;
            values.push_back(LowBits(element));
        }
        out = std::move(values);
        return true;
    } catch (...) {
        return false;
    }
}

bool JsonSdk::GetJsonStringArrayByKey(const std::string& json, const std::string& key,
                                      std::vector<std::string>& out) {
    try {
        nlohmann::json document;
        if (!ParseObject(json, document))
            return false;
        const nlohmann::json* member = Member(document, key);
        if (!member || !member->is_array())
            return false;
        std::vector<std::string> values;
        for (const auto& element : *member) {
            if (!element.is_string())
                return false;
            values.push_back(element.get<std::string>());
        }
        out = std::move(values);
        return true;
    } catch (...) {
        return false;
    }
}

bool JsonSdk::GetJsonIntArrayWithChildNodePriority(const std::string& json, const std::string& key,
                                                   std::vector<long long>& out) {
    try {
        nlohmann::json document;
        if (!ParseObject(json, document))
            return false;
        const nlohmann::json* member = Member(document, key);
        if (!member || !member->is_array())
            return false;
        const nlohmann::json* array = member;
        if (!array->empty() && (*array)[0].is_array())
            array = &(*array)[0];
        if (array->size() < 2)
            return false;
        long long values[2] = {};
        for (size_t i = 0; i < 2; ++i) {
            const nlohmann::json& element = (*array)[i];
            if (element.is_number_unsigned()) {
                values[i] = static_cast<long long>(element.get<uint64_t>());
            } else if (element.is_number_integer()) {
                values[i] = element.get<int64_t>();
            } else if (element.is_number_float()) {
                // Out of range a truncation has no value; refuse rather than invent one.
                double number = std::trunc(element.get<double>());
                if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
                    return false;
                values[i] = static_cast<long long>(number);
            } else {
                return false;
            }
        }
        out.push_back(values[0]);
        out.push_back(values[1]);
        return true;
    } catch (...) {
        return false;
    }
}

bool JsonSdk::JsonToVecString(std::vector<std::pair<std::string, std::string>>& out,
                              const std::string& json) {
    out.clear();
    try {
        if (json.empty() || json.find('{') == std::string::npos || json.find('}') == std::string::npos ||
            json.size() <= 2)
            return false;
        nlohmann::json document;
        if (!ParseObject(json, document))
            return false;
        for (const auto& [key, value] : document.items()) {
            if (!key.empty() && value.is_string())
                out.emplace_back(key, value.get<std::string>());
        }
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

std::string JsonSdk::VectorToJson(const std::vector<std::pair<std::string, std::string>>& pairs) {
    try {
        nlohmann::json document;
        for (const auto& pair : pairs) {
            std::string key = platform::WideToUtf8(platform::AnsiToWide(pair.first));
            std::string value = platform::WideToUtf8(platform::AnsiToWide(pair.second));
            if (!key.empty() && Valid(value) && value.find("\":\"") != std::string::npos)
                document[key] = nlohmann::json::parse(value, nullptr, false);
            else
                document[key] = value;
        }
        std::string text;
        return Dump(document, text) ? text : std::string();
    } catch (...) {
        return std::string();
    }
}

void JsonSdk::AddStringPairsToJsonString(std::string& json, const std::pair<std::string, std::string>& pair) {
    if (pair.first.empty())
        return;
    try {
        AddPairs(json, {pair});
    } catch (...) {
    }
}

void JsonSdk::AddStringVectorToJsonString(std::string& json,
                                          const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (pairs.empty())
        return;
    try {
        AddPairs(json, pairs);
    } catch (...) {
    }
}

void JsonSdk::AddIntPairsToJsonString(std::string& json, const std::string& key, int value) {
    if (key.empty())
        return;
    try {
        nlohmann::json document;
        if (!BuilderDocument(json, document))
            return;
        document[key] = value;
        std::string text;
        if (Dump(document, text))
            json = text;
    } catch (...) {
    }
}

void JsonSdk::AddArrayVectorToJsonString(
    std::string& json, const std::vector<std::vector<std::pair<std::string, std::string>>>& rows,
    const std::string& key) {
    if (rows.empty() || key.empty())
        return;
    try {
        nlohmann::json document;
        if (!ParseObject(json, document))
            return;
        nlohmann::json& array = document[key];
        if (!array.is_null() && !array.is_array())
            return;
        for (size_t i = 0; i < rows.size(); ++i) {
            nlohmann::json row;
            for (const auto& [name, value] : rows[i])
                row[name] = value;
            array[i] = std::move(row);
        }
        std::string text;
        if (Dump(document, text))
            json = text;
    } catch (...) {
    }
}
